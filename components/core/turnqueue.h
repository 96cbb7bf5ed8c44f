#pragma once

#include "shares.h"

#include <QByteArray>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <utility>

// A queue whose items come from sources that take turns by the one rule of
// fairness (shares.h): among the sources with an item waiting, the one that
// holds the least in the shares goes next, the one whose oldest item has
// waited longest among equals. What a source holds is counted by the queue's
// owner, in the shares it gives; one source's items leave in the order they came.
template <typename T> class TTurnQueue {
public:
    explicit TTurnQueue(TShares<QByteArray>& shares)
        : m_shares(shares)
    {
    }
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }

    void push(const QByteArray& source, T item)
    {
        auto [waiting, added] = m_waiting.try_emplace(source);
        waiting->second.push_back({ ++m_arrivals, std::move(item) });
        if (added)
            m_shares.wait(source, m_arrivals);
        ++m_size;
    }

    // The item whose turn it is; it stays the front until popped.
    T& front()
    {
        if (!m_front) {
            const QByteArray source = *m_shares.next();
            auto waiting = m_waiting.find(source);
            m_front.emplace(source, std::move(waiting->second.front().item));
            waiting->second.pop_front();
            if (waiting->second.empty()) {
                m_waiting.erase(waiting);
                m_shares.stopWaiting(source);
            } else {
                m_shares.wait(source, waiting->second.front().arrival);
            }
        }
        return m_front->second;
    }
    const QByteArray& frontSource()
    {
        front();
        return m_front->first;
    }

    void pop_front()
    {
        front();
        m_front.reset();
        --m_size;
    }

private:
    struct Waiting {
        quint64 arrival;
        T item;
    };

    TShares<QByteArray>& m_shares;
    std::optional<std::pair<QByteArray, T>> m_front;
    std::map<QByteArray, std::deque<Waiting>> m_waiting;
    quint64 m_arrivals = 0;
    std::size_t m_size = 0;
};
