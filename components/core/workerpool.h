#pragma once

#include "listenershared.h"
#include "shares.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Up to MaxWorkers threads, kept for reuse, that run the handler on the
// messages the reader hands on. The next message to go is the oldest of the
// sender with the fewest being served (TShares), so that a crowd from one
// address holding every worker does not keep another's message behind its
// own; one sender's go in the order they were read.
//
// Every member but the constructor is called under the shared mutex.
class TWorkerPool {
public:
    static constexpr int MaxWorkers = 10;
    // Messages read whole that wait for a worker; while that many wait,
    // nothing more is read, so that TCP holds the senders back.
    static constexpr std::size_t ReadyLimit = MaxWorkers;
    using Clock = std::chrono::steady_clock;
    using Serve = std::function<void(TReading&)>;
    // What a worker holds while it runs, so that its listener outlives it.
    using KeepAlive = std::function<std::shared_ptr<void>()>;

    TWorkerPool(TListenerShared& shared, Serve serve, KeepAlive keepAlive);

    // From the reader.
    void hand(TReading reading);
    bool full() const { return m_ready.size() >= ReadyLimit; }
    bool empty() const { return m_ready.empty(); }
    std::size_t waiting() const { return m_ready.size(); }
    // Once the wait after a refused worker is over; from the reader.
    void retry();
    std::optional<Clock::time_point> retryAt() const { return m_retryAt; }
    int workers() const { return m_workers; }
    // The program ends: messages that wait are closed unread.
    void dropReady();

    static constexpr int RetryMs = 100;

private:
    void startIfNeeded();
    bool start();
    static void* entry(void* argument);
    void run(std::unique_lock<std::mutex>& lock);

    TListenerShared& m_shared;
    Serve m_serve;
    KeepAlive m_keepAlive;
    // Held: messages with a worker, by their sender's address.
    TFairQueue<QByteArray, TReading> m_ready;
    int m_workers = 0;
    int m_idleWorkers = 0;
    // A worker the system refused is tried again from then, on the reader.
    std::optional<Clock::time_point> m_retryAt;
    // Said once until a worker starts again.
    bool m_refused = false;
};
