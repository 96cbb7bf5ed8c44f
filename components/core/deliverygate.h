#pragma once

#include "shares.h"
#include "thread.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <vector>

// Which suspended delivery threads to resume: at most a limit of them run at
// once, and only one whose sender's earlier messages are all queued for the
// main thread, so that a running one never waits for another. Among the
// senders with one that can go, the one with the fewest running goes first,
// the longest waiting among equals (TShares). No system call; its owner
// (TDeliveryRoom) calls every member under its lock and resumes the threads.
class TDeliveryGate {
public:
    // A thread let go, its message's sender and place.
    struct Due {
        std::unique_ptr<TThread> carrier;
        QByteArray address;
        quint64 number = 0;
    };

    explicit TDeliveryGate(int limit);

    // The suspended thread of the message at place number.
    void rest(quint64 number, std::unique_ptr<TThread> carrier);
    // The address's first message not yet queued is at first (0: it has none).
    void relist(const QByteArray& address, quint64 first);
    // Those whose turn it is, while fewer than the limit run; counted running.
    std::vector<Due> takeDue();
    // One the system refused rests again (its address relisted by the caller).
    void refused(Due due);
    void ended(const QByteArray& address);
    // Every one that rests, taken out to be dropped.
    std::map<quint64, std::unique_ptr<TThread>> takeAll();

    int running() const { return m_running; }
    int resting() const { return int(m_resting.size()); }

private:
    std::map<quint64, std::unique_ptr<TThread>> m_resting;
    // The resting first message of each address that waits.
    std::map<QByteArray, quint64> m_first;
    // Threads running, by sender; waiting: the senders in m_first.
    TShares<QByteArray> m_shares;
    int m_limit;
    int m_running = 0;
};
