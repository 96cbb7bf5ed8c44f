#pragma once

#include "shares.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

// What the listener's reader does with its connections, decided without a
// system call and on a clock the caller gives (milliseconds, never going
// back): which to watch and which to park, which to read next, which is idle,
// which to end at the descriptor limit, which to cut past the read cap. Each
// decision costs O(log n) in the number of connections: they are kept by
// their last byte, and each address's counts are TShares.
//
// A connection is parked (accepted, not watched), watched (the reader waits
// for its bytes), ready (bytes or its end wait, no longer watched) or being
// read. What is read next is the ready connection of the address holding the
// fewest connections, the one ready longest among equals: a crowd of
// thousands ready from many addresses does not keep a friend's one waiting.
//
// Time the reader spends paused (the window behind) is not the peers'
// silence: the policy's own clock stops meanwhile.
class TConnectionPolicy {
public:
    struct Settings {
        // 0: no idle limit.
        qint64 idleLimitMs = 0;
        // Over all connections; past it the largest message of the sender
        // reading the most is cut.
        qint64 readCapBytes = 64 * 1024 * 1024;
        std::size_t connectionLimit = 1024;
        // While the window is behind, each address has at most this many
        // connections watched; the rest are parked, oldest first.
        int watchedPerAddress = 16;
        // At the connection limit, connections quiet at least this long make
        // room for new ones, the quietest first, a batch at a time. One quiet
        // for less may just not have been read yet.
        qint64 evictQuietMs = 1000;
        std::size_t evictBatch = 64;
    };

    explicit TConnectionPolicy(const Settings& settings);

    // A new connection; true when it is to be watched now, false when parked.
    bool accepted(int id, const QByteArray& host, qint64 nowMs, bool behind);
    // Its message now holds size bytes.
    void read(int id, qint64 size, qint64 nowMs);
    // Bytes wait unread on it: it is not quiet.
    void touch(int id, qint64 nowMs);
    // It is handed on or closed; the connections of its address that may be
    // watched in its stead, which are no longer parked.
    std::vector<int> remove(int id, qint64 nowMs);

    bool parked(int id) const;
    // Whether the reader waits for its bytes: neither parked, ready nor being read.
    bool watched(int id) const;

    // Its bytes or its end wait; the reader no longer watches it.
    void ready(int id);
    // The ready connection to read now, which is being read from then: the
    // reader watches it again (watchAgain), says it is still ready, or removes it.
    std::optional<int> nextToRead();
    void watchAgain(int id);
    std::size_t readyCount() const { return m_readyCount; }
    // Past the door's bound, half the connection limit, while the window is
    // behind or more connections wait to be read than a quarter of the
    // limit: the addresses that hold more than an even share of the bound
    // (and more than one), the heaviest first, at most most. They give way
    // at the door.
    QList<QByteArray> crowding(int most, bool behind) const;
    std::size_t count() const { return m_connections.size(); }
    std::size_t parkedCount() const { return m_parkedCount; }
    qint64 readingBytes() const { return m_reading.total(); }

    // Up to most parked connections to watch now, each from the address with
    // the fewest watched, the longest parked among equals.
    std::vector<int> unpark(std::size_t most, qint64 nowMs);

    // The reader pauses: from then to resumed, its clock stands still.
    void pause(qint64 nowMs);
    void resume(qint64 nowMs);

    // The watched connection quiet the longest, once it has passed the idle limit.
    std::optional<int> idle(qint64 nowMs) const;
    // Milliseconds until the next connection can pass the idle limit; -1 when none can.
    qint64 untilIdleMs(qint64 nowMs) const;

    // Whether a new connection needs room first.
    bool atLimit() const { return m_connections.size() >= m_settings.connectionLimit; }
    // The connections to end to make room, the quietest first: only those
    // quiet at least evictQuietMs, at most evictBatch.
    std::vector<int> evictable(qint64 nowMs) const;

    // Past the read cap: the message to cut, the largest of the sender
    // reading the most.
    std::optional<int> overReadCap() const;

private:
    enum class Stage { Parked, Watched, Ready, Read };
    struct Connection {
        QByteArray host;
        qint64 lastActive = 0;
        qint64 size = 0;
        quint64 sequence = 0;
        quint64 readySince = 0;
        Stage stage = Stage::Watched;
        bool parked() const { return stage == Stage::Parked; }
    };
    struct Address {
        std::deque<int> parked;
        // Ready, with when each became so.
        std::deque<std::pair<quint64, int>> ready;
        // Its messages being read, by size.
        std::set<std::pair<qint64, int>> bySize;
    };

    qint64 active(qint64 nowMs) const;
    void watch(int id, Connection& connection, qint64 nowMs);
    void unparkOldestOf(const QByteArray& host, qint64 nowMs, std::vector<int>& into);
    void listParked(const QByteArray& host);
    void listReady(const QByteArray& host, const Address& address);

    Settings m_settings;
    std::map<int, Connection> m_connections;
    std::map<QByteArray, Address> m_addresses;
    // Watched connections by their last byte on the policy's clock.
    std::set<std::pair<qint64, int>> m_byLastByte;
    // Connections watched, by address; waiting: addresses with some parked.
    TShares<QByteArray> m_watched;
    // Bytes being read, by address.
    TShares<QByteArray> m_reading;
    // Connections accepted and not handed on, by address; waiting: addresses with some ready.
    TShares<QByteArray> m_held;
    std::size_t m_parkedCount = 0;
    std::size_t m_readyCount = 0;
    quint64 m_sequence = 0;
    qint64 m_pausedMs = 0;
    std::optional<qint64> m_pausedAt;
};
