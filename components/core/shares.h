#pragma once

#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <tuple>

// Fairness between senders, one rule wherever one sender could crowd another
// out: among the senders with something waiting, the one holding the least
// goes next, the one that has waited longest among equals; past a bound, the
// one holding the most gives way first, the newest holder among equals.
//
// Each stage counts what a sender holds in what it spends there (connections,
// bytes read and not yet shown, room, the transcript's characters) and keeps
// its own items; this keeps only the counts. Each step costs O(log n) in the
// number of senders.
template <typename Key> class TShares {
public:
    qint64 held(const Key& sender) const
    {
        const auto found = m_entries.find(sender);
        return found == m_entries.end() ? 0 : found->second.held;
    }
    qint64 total() const { return m_total; }
    bool waiting(const Key& sender) const
    {
        const auto found = m_entries.find(sender);
        return found != m_entries.end() && found->second.since;
    }
    std::size_t waitingCount() const { return m_turns.size(); }

    // Adds amount, negative to give back, to what the sender holds; never
    // below nothing.
    void hold(const Key& sender, qint64 amount)
    {
        Entry& entry = m_entries[sender];
        unlist(sender, entry);
        const qint64 before = entry.held;
        entry.held = std::max<qint64>(0, entry.held + amount);
        m_total += entry.held - before;
        if (before == 0 && entry.held > 0)
            entry.firstHeld = ++m_holders;
        relist(sender, entry);
    }
    // The sender has something waiting since `since`, on a clock or count of
    // the caller's (smaller has waited longer); said again, with the new
    // oldest's, when its oldest leaves and more waits.
    void wait(const Key& sender, quint64 since)
    {
        Entry& entry = m_entries[sender];
        unlist(sender, entry);
        entry.since = since;
        relist(sender, entry);
    }
    void stopWaiting(const Key& sender)
    {
        const auto found = m_entries.find(sender);
        if (found == m_entries.end())
            return;
        unlist(sender, found->second);
        found->second.since.reset();
        relist(sender, found->second);
    }
    // Forgets the sender: what it holds and that it waits.
    void remove(const Key& sender)
    {
        const auto found = m_entries.find(sender);
        if (found == m_entries.end())
            return;
        unlist(sender, found->second);
        m_total -= found->second.held;
        m_entries.erase(found);
    }

    // The waiting sender whose turn it is.
    std::optional<Key> next() const
    {
        if (m_turns.empty())
            return std::nullopt;
        return std::get<2>(*m_turns.begin());
    }
    // The sender that gives way first past a bound.
    std::optional<Key> heaviest() const
    {
        if (m_weights.empty())
            return std::nullopt;
        return std::get<2>(*m_weights.rbegin());
    }
    // The same, passing over one sender that has nothing it can give.
    std::optional<Key> heaviest(const Key& besides) const
    {
        for (auto weight = m_weights.rbegin(); weight != m_weights.rend(); ++weight) {
            if (std::get<2>(*weight) != besides)
                return std::get<2>(*weight);
        }
        return std::nullopt;
    }
    // How many senders hold anything.
    std::size_t holderCount() const { return m_weights.size(); }
    // Calls each(sender, held) on the holders, the one that gives way first
    // first, until it returns false.
    template <typename F> void eachHeaviest(F each) const
    {
        for (auto weight = m_weights.rbegin(); weight != m_weights.rend(); ++weight) {
            if (!each(std::get<2>(*weight), std::get<0>(*weight)))
                return;
        }
    }
    // Forgets what every sender holds (what they held has gone at once);
    // those waiting still wait, in the order they came.
    void releaseAll()
    {
        m_weights.clear();
        m_turns.clear();
        m_total = 0;
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            entry->second.held = 0;
            if (!entry->second.since) {
                entry = m_entries.erase(entry);
                continue;
            }
            m_turns.insert({ 0, *entry->second.since, entry->first });
            ++entry;
        }
    }

private:
    struct Entry {
        qint64 held = 0;
        quint64 firstHeld = 0;
        std::optional<quint64> since;
    };

    void unlist(const Key& sender, const Entry& entry)
    {
        if (entry.since)
            m_turns.erase({ entry.held, *entry.since, sender });
        if (entry.held > 0)
            m_weights.erase({ entry.held, entry.firstHeld, sender });
    }
    void relist(const Key& sender, const Entry& entry)
    {
        if (entry.since)
            m_turns.insert({ entry.held, *entry.since, sender });
        if (entry.held > 0)
            m_weights.insert({ entry.held, entry.firstHeld, sender });
        if (!entry.since && entry.held == 0)
            m_entries.erase(sender);
    }

    std::map<Key, Entry> m_entries;
    // Waiting senders by what they hold, then by how long they have waited.
    std::set<std::tuple<qint64, quint64, Key>> m_turns;
    // Holders by what they hold, then by when they began to.
    std::set<std::tuple<qint64, quint64, Key>> m_weights;
    qint64 m_total = 0;
    quint64 m_holders = 0;
};

// Items from senders, one sender's in the order they came, the sender whose
// turn it is by the rule above first; what a sender holds is the caller's
// count (for the workers: its messages being served).
template <typename Key, typename T> class TFairQueue {
public:
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    TShares<Key>& shares() { return m_shares; }

    void push(const Key& sender, T item)
    {
        auto& line = m_lines[sender];
        line.emplace_back(++m_count, std::move(item));
        if (line.size() == 1)
            m_shares.wait(sender, m_count);
        ++m_size;
    }
    // The oldest item of the sender whose turn it is; not empty.
    std::pair<Key, T> pop()
    {
        const Key sender = *m_shares.next();
        const auto line = m_lines.find(sender);
        std::pair<Key, T> taken { sender, std::move(line->second.front().second) };
        line->second.pop_front();
        if (line->second.empty()) {
            m_lines.erase(line);
            m_shares.stopWaiting(sender);
        } else {
            m_shares.wait(sender, line->second.front().first);
        }
        --m_size;
        return taken;
    }
    // Every item, in no particular order, and empties the queue.
    template <typename F> void drain(F each)
    {
        for (auto& [sender, line] : m_lines) {
            m_shares.stopWaiting(sender);
            for (auto& item : line)
                each(item.second);
        }
        m_lines.clear();
        m_size = 0;
    }

private:
    std::map<Key, std::deque<std::pair<quint64, T>>> m_lines;
    TShares<Key> m_shares;
    quint64 m_count = 0;
    std::size_t m_size = 0;
};
