// The read loop's reading: what the system finds ready is read by turns, as
// the policy says, and a message read whole is handed on.
#include "readloop.h"

#include "connectionio.h"
#include "deliveryroom.h"
#include "logging.h"
#include "workerpool.h"

#include <utility>

// A connection whose watch fails is handed on as it stands, empty.
void TReadLoop::startWatching(int descriptor)
{
    if (!m_readiness.watch(descriptor))
        m_failedWatches.push_back(descriptor);
}

void TReadLoop::watchAll(const std::vector<int>& descriptors)
{
    for (const int descriptor : descriptors)
        startWatching(descriptor);
}

void TReadLoop::handFailedWatches()
{
    while (!m_failedWatches.empty()) {
        const int descriptor = m_failedWatches.back();
        m_failedWatches.pop_back();
        if (m_readings.count(descriptor))
            hand(descriptor);
    }
}

// Every connection the system has found ready, its door's once: what is ready
// leaves the watch, so that each is told once and the rest after it are
// found too, however many wait before them.
void TReadLoop::collectReady(int timeoutMs)
{
    bool doorServed = false;
    for (int count = EventsPerWait; count == EventsPerWait; timeoutMs = 0) {
        int ready[EventsPerWait];
        count = m_readiness.wait(ready, EventsPerWait, timeoutMs);
        for (int i = 0; i < count; ++i) {
            if (ready[i] != m_door.descriptor()) {
                m_readiness.unwatch(ready[i]);
                m_policy.ready(ready[i]);
            } else if (!std::exchange(doorServed, true)) {
                std::lock_guard lock(m_shared.mutex);
                if (!m_shared.stopping)
                    acceptWaiting(size_t(-1));
            }
        }
    }
}

// Until the workers have as many as they can take, or a turn's worth.
void TReadLoop::readInTurn()
{
    for (int turn = 0; turn < EventsPerWait; ++turn) {
        const std::optional<int> next = m_policy.nextToRead();
        if (!next || readFrom(*next))
            return;
    }
}

// True once the workers are full. A message and the end of its connection
// mostly come together: a second look finds the end without another wait.
bool TReadLoop::readFrom(int descriptor)
{
    TReading& reading = m_readings.at(descriptor);
    for (int look = 0;; ++look) {
        const qint64 room = reading.message.room(ReadChunkBytes);
        const qint64 received = room > 0 ? ConnectionIo::receive(descriptor, m_chunk.get(), room) : 0;
        if (received == ConnectionIo::WouldBlock)
            break;
        if (received <= 0)
            return hand(descriptor);
        if (const std::optional<bool> full = ended(descriptor, reading.message.take(m_chunk.get(), received)))
            return *full;
        // More may wait: it goes to the back of its address's line.
        if (received == room) {
            m_policy.ready(descriptor);
            return false;
        }
        if (look > 0)
            break;
    }
    m_policy.watchAgain(descriptor);
    startWatching(descriptor);
    return false;
}

// After bytes were taken: whether the workers are full, once the message (or
// the largest past the read cap, perhaps this one) was handed on; nothing
// while it is still read.
std::optional<bool> TReadLoop::ended(int descriptor, TFraming::State state)
{
    const TReading& reading = m_readings.at(descriptor);
    m_policy.read(descriptor, reading.message.size(), nowMs());
    if (state != TFraming::State::Reading) {
        if (state == TFraming::State::Cut)
            qCInfo(lcNet).noquote() << "cut" << reading.host + ':' + reading.port << "at" << m_settings.byteLimit
                                    << "bytes, the limit of a message";
        return hand(descriptor);
    }
    const std::optional<int> largest = m_policy.overReadCap();
    if (!largest)
        return std::nullopt;
    const TReading& cut = m_readings.at(*largest);
    qCInfo(lcNet).noquote() << "cut" << cut.host + ':' + cut.port << "at" << cut.message.size() << "bytes: more than"
                            << m_settings.policy.readCapBytes
                            << "bytes were being read at once, and its sender was reading the most";
    const bool full = hand(*largest);
    if (*largest == descriptor)
        return full;
    return std::nullopt;
}

// The message is read: a worker runs the handler on it. Whether the workers
// are full now.
bool TReadLoop::hand(int descriptor)
{
    TReading reading = stopReading(descriptor);
    std::lock_guard lock(m_shared.mutex);
    m_workers.hand(std::move(reading));
    return m_workers.full();
}

// The reader's part of handing a connection on: its place in its sender's
// line is taken here, in the order its sender's messages were read.
TReading TReadLoop::stopReading(int descriptor)
{
    const auto found = m_readings.find(descriptor);
    if (m_policy.watched(descriptor))
        m_readiness.unwatch(descriptor);
    TReading reading = std::move(found->second);
    m_readings.erase(found);
    watchAll(m_policy.remove(descriptor, nowMs()));
    reading.place = m_room->lineUp(reading.host);
    return reading;
}
