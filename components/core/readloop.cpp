#include "readloop.h"

#include "connectionio.h"
#include "deliveryroom.h"
#include "hostnames.h"
#include "listensocket.h"
#include "logging.h"
#include "workerpool.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace {
// How long the window must keep up before the door opens again.
constexpr int CatchUpMs = 1000;
constexpr int BehindCheckMs = 100;

qint64 untilMs(TReadLoop::Clock::time_point then, TReadLoop::Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(then - now).count();
}
}

TReadLoop::TReadLoop(TListenerShared& shared, TWorkerPool& workers, std::shared_ptr<TDeliveryRoom> room,
    int listenDescriptor, const Settings& settings)
    : m_shared(shared)
    , m_workers(workers)
    , m_room(std::move(room))
    , m_settings(settings)
    , m_door(listenDescriptor, m_readiness)
    , m_policy(settings.policy)
    , m_chunk(new char[ReadChunkBytes])
{
}

int TReadLoop::open()
{
    if (const int error = m_readiness.open())
        return error;
    return ListenSocket::setNonBlocking(m_door.descriptor());
}

qint64 TReadLoop::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_epoch).count();
}

void TReadLoop::wake()
{
    m_readiness.wake();
    m_shared.readerState.notify_all();
}

// Under the lock: no more come, and whatever waits is read at once.
void TReadLoop::release()
{
    if (m_shared.serveBacklog) {
        m_door.shut();
        acceptWaiting(size_t(-1));
    }
    m_door.release();
    watchAll(m_policy.unpark(size_t(-1), nowMs()));
    m_shared.listenReleased = true;
    m_shared.readerState.notify_all();
}

void TReadLoop::run()
{
    m_shared.reader = std::this_thread::get_id();
    for (;;) {
        std::optional<Clock::time_point> retryAt;
        {
            std::unique_lock lock(m_shared.mutex);
            if (m_shared.ending)
                break;
            if (m_shared.stopping && !m_shared.listenReleased)
                release();
            m_shared.open = m_readings.size();
            m_workers.retry();
            // Messages that wait for a worker the system refused keep the
            // reader, which tries again.
            if (m_shared.listenReleased && m_readings.empty() && !(m_workers.retryAt() && !m_workers.empty()))
                break;
            if (m_workers.full()) {
                pause(lock);
                continue;
            }
            retryAt = m_workers.retryAt();
        }
        const auto now = Clock::now();
        if (m_shared.behind && now - m_lastBehind >= std::chrono::milliseconds(CatchUpMs)) {
            std::lock_guard lock(m_shared.mutex);
            catchUp();
        }
        if (now - m_lastDoorLook >= std::chrono::milliseconds(BehindCheckMs)) {
            std::lock_guard lock(m_shared.mutex);
            holdBackCrowding();
        }
        m_door.watch(m_door.mayWatch(now));
        // No sweep: the wait ends when the quietest connection would pass the idle limit.
        qint64 timeoutMs = m_policy.untilIdleMs(nowMs());
        const auto atMost = [&timeoutMs](qint64 ms) { timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms); };
        if (!m_door.watched() && !m_door.released())
            atMost(TListenDoor::RetryMs);
        if (retryAt)
            atMost(std::clamp<qint64>(untilMs(*retryAt, now) + 1, 0, TWorkerPool::RetryMs));
        // The door opens again once the window has kept up for a while.
        if (m_shared.behind)
            atMost(std::max<qint64>(0, untilMs(m_lastBehind + std::chrono::milliseconds(CatchUpMs), now) + 1));
        // Let in what is parked at once.
        if (!m_shared.behind && m_policy.parkedCount() > 0)
            timeoutMs = 0;
        // What is ready is read by the rule, not in the order it became so.
        if (m_policy.readyCount() > 0)
            timeoutMs = 0;
        collectReady(int(std::min<qint64>(timeoutMs, 1 << 30)));
        readInTurn();
        if (!m_shared.behind)
            watchAll(m_policy.unpark(EventsPerWait, nowMs()));
        handFailedWatches();
        cutIdle();
    }
    for (auto& entry : m_readings)
        ListenSocket::close(entry.first);
    m_readings.clear();
    std::lock_guard lock(m_shared.mutex);
    m_shared.readerRunning = false;
    m_shared.readerState.notify_all();
    m_shared.work.notify_all();
    m_shared.workerEnded.notify_all();
}

// While as many messages wait for a worker as there are workers. Looks now
// and then whether the window is behind, not merely the workers slow to
// start: a message waits for room then. One that waits for its turn behind
// its sender's earlier ones does not count: a single busy sender has that all
// the time. The pause is the reader's, not the peers' silence: the policy's
// clock stands still meanwhile.
void TReadLoop::pause(std::unique_lock<std::mutex>& lock)
{
    const auto resumed
        = [this] { return m_shared.ending || (m_shared.stopping && !m_shared.listenReleased) || !m_workers.full(); };
    m_shared.readerPaused = true;
    m_policy.pause(nowMs());
    for (bool done = false; !done;) {
        m_workers.retry();
        const bool waitingForRoom = m_room->full();
        if (waitingForRoom)
            fallBehind();
        done = m_shared.readerState.wait_for(lock, std::chrono::milliseconds(BehindCheckMs), resumed);
        if (waitingForRoom)
            m_lastBehind = Clock::now();
    }
    m_shared.readerPaused = false;
    m_policy.resume(nowMs());
}

// Under the lock.
void TReadLoop::fallBehind()
{
    const bool first = !m_shared.behind;
    m_shared.behind = true;
    m_roomCrowding = m_room->crowding();
    holdBackCrowding();
    // What waits in the kernel's queue would keep a new connection behind
    // it: take it in, each address's beyond its share to wait parked.
    if (!m_door.released() && !m_shared.stopping)
        acceptWaiting(size_t(-1));
    m_shared.open = m_readings.size();
    if (first)
        qCInfo(lcNet).noquote() << "the window is behind; holding back"
                                << (m_shared.heldBack.isEmpty() ? QByteArray("nobody") : m_shared.heldBack);
}

// Under the lock.
void TReadLoop::catchUp()
{
    m_shared.behind = false;
    m_roomCrowding.clear();
    holdBackCrowding();
}

// Under the lock. Past its bound the room's heaviest sender gives way first,
// until the window has caught up; past theirs the addresses holding the most
// connections, as long as they do.
void TReadLoop::holdBackCrowding()
{
    QList<QByteArray> crowding = m_policy.crowding(TListenDoor::MostHeldBack, m_shared.behind);
    if (!m_roomCrowding.isEmpty()) {
        crowding.removeOne(m_roomCrowding);
        crowding.prepend(m_roomCrowding);
    }
    m_door.holdBack(crowding);
    m_shared.heldBack = m_door.heldBack();
    m_lastDoorLook = Clock::now();
}

// Under the lock, on the reader.
void TReadLoop::acceptWaiting(size_t most)
{
    assert(m_shared.onReader());
    for (size_t taken = 0; taken < most; ++taken) {
        if (m_policy.atLimit() && !makeRoom()) {
            m_door.backOff();
            return;
        }
        std::optional<ListenSocket::TAccepted> accepted = m_door.accept();
        if (!accepted)
            return;
        const int descriptor = accepted->descriptor;
        // Looked up while the message is read.
        THostNameCache::program().prefetch(accepted->host);
        m_readings.emplace(descriptor,
            TReading { descriptor, accepted->host, std::move(accepted->port), TFraming(m_settings.byteLimit), {} });
        if (m_policy.accepted(descriptor, accepted->host, nowMs(), m_shared.behind))
            startWatching(descriptor);
    }
}

// Only the quietest, one after another: the others are younger.
void TReadLoop::cutIdle()
{
    while (const std::optional<int> quiet = m_policy.idle(nowMs())) {
        // Bytes that wait unread are the reader's to take, not the peer's
        // silence: they came while the reader did not run.
        if (ConnectionIo::bytesWaiting(*quiet)) {
            m_policy.touch(*quiet, nowMs());
            continue;
        }
        const TReading& reading = m_readings.at(*quiet);
        qCInfo(lcNet).noquote() << "cut" << reading.host + ':' + reading.port << "after"
                                << m_settings.policy.idleLimitMs << "ms without a byte";
        hand(*quiet);
    }
}

// Under the lock: the connections quiet the longest are handed on as they
// stand, as the idle limit would later; false if none has been quiet long enough.
bool TReadLoop::makeRoom()
{
    size_t handed = 0;
    for (const int quiet : m_policy.evictable(nowMs())) {
        if (ConnectionIo::bytesWaiting(quiet)) {
            m_policy.touch(quiet, nowMs());
            continue;
        }
        m_workers.hand(stopReading(quiet));
        ++handed;
    }
    if (handed > 0)
        qCInfo(lcNet) << "at the limit of" << m_settings.policy.connectionLimit << "connections: cut" << handed
                      << "quiet ones, the quietest first";
    return handed > 0;
}
