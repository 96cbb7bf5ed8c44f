#pragma once

#include <QByteArray>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <utility>

// A queue whose items come from sources that take turns: one source's items
// leave in the order they came, and the sources with items waiting leave one
// item each in turn, so that one source's backlog does not hold another's
// item back. With a single source it is a plain queue.
template <typename T> class TTurnQueue {
public:
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }

    void push(const QByteArray& source, T item)
    {
        auto [waiting, added] = m_waiting.try_emplace(source);
        if (added)
            m_turns.push_back(source);
        waiting->second.push_back(std::move(item));
        ++m_size;
    }

    // The item whose turn it is; it stays the front until popped.
    T& front()
    {
        if (!m_front) {
            const QByteArray source = std::move(m_turns.front());
            m_turns.pop_front();
            auto waiting = m_waiting.find(source);
            m_front.emplace(std::move(waiting->second.front()));
            waiting->second.pop_front();
            if (waiting->second.empty())
                m_waiting.erase(waiting);
            else
                m_turns.push_back(source);
        }
        return *m_front;
    }

    void pop_front()
    {
        front();
        m_front.reset();
        --m_size;
    }

private:
    std::optional<T> m_front;
    std::map<QByteArray, std::deque<T>> m_waiting;
    // Sources with items waiting, the next to leave first.
    std::deque<QByteArray> m_turns;
    std::size_t m_size = 0;
};
