#include "workerpool.h"

#include "listensocket.h"
#include "logging.h"
#include "systemthread.h"

#include <cassert>

namespace {
// Workers wait for names and run the handler, which takes more stack than a
// delivery thread.
constexpr size_t WorkerStackBytes = 256 * 1024;

struct Start {
    TWorkerPool* pool;
    std::shared_ptr<void> keepAlive;
    TListenerShared* shared;
};
}

TWorkerPool::TWorkerPool(TListenerShared& shared, Serve serve, KeepAlive keepAlive)
    : m_shared(shared)
    , m_serve(std::move(serve))
    , m_keepAlive(std::move(keepAlive))
{
}

void TWorkerPool::hand(TReading reading)
{
    const QByteArray host = reading.host;
    m_ready.push(host, std::move(reading));
    startIfNeeded();
    if (m_idleWorkers > 0)
        m_shared.work.notify_one();
}

// A worker woken but not yet running still counts as idle: start one more
// whenever more messages wait than idle workers could take.
void TWorkerPool::startIfNeeded()
{
    if (size_t(m_idleWorkers) < m_ready.size() && m_workers < MaxWorkers)
        start();
}

// Without it, a refusal while no worker ran left the messages with none, and
// the reader paused behind them for good.
void TWorkerPool::retry()
{
    if (!m_retryAt || Clock::now() < *m_retryAt)
        return;
    m_retryAt.reset();
    startIfNeeded();
}

bool TWorkerPool::start()
{
    auto* start = new Start { this, m_keepAlive(), &m_shared };
    // The system's error number is the result: a thread sets no errno.
    if (const int error = startSystemThread(nullptr, WorkerStackBytes, true, &TWorkerPool::entry, start)) {
        delete start;
        if (!m_refused)
            qCWarning(lcNet, "the system refuses a worker thread (%s): trying again every %d ms",
                ListenSocket::errorText(error).constData(), RetryMs);
        m_refused = true;
        m_retryAt = Clock::now() + std::chrono::milliseconds(RetryMs);
        return false;
    }
    m_refused = false;
    ++m_workers;
    return true;
}

void* TWorkerPool::entry(void* argument)
{
    const std::unique_ptr<Start> start(static_cast<Start*>(argument));
    std::unique_lock lock(start->shared->mutex);
    start->pool->run(lock);
    return nullptr;
}

void TWorkerPool::run(std::unique_lock<std::mutex>& lock)
{
    assert(!m_shared.onReader());
    for (;;) {
        if (m_shared.ending)
            dropReady();
        if (!m_ready.empty()) {
            auto [host, next] = m_ready.pop();
            m_ready.shares().hold(host, 1);
            if (m_shared.readerPaused)
                m_shared.readerState.notify_all();
            lock.unlock();
            m_serve(next);
            lock.lock();
            m_ready.shares().hold(host, -1);
            continue;
        }
        if (m_shared.ending || !m_shared.readerRunning)
            break;
        ++m_idleWorkers;
        m_shared.work.wait(lock);
        --m_idleWorkers;
    }
    --m_workers;
    m_shared.workerEnded.notify_all();
}

void TWorkerPool::dropReady()
{
    m_ready.drain([](TReading& waiting) { ListenSocket::close(waiting.descriptor); });
}
