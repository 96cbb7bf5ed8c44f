#pragma once

#include "connectionpolicy.h"
#include "listendoor.h"
#include "listenershared.h"
#include "readiness.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class TDeliveryRoom;
class TWorkerPool;

// The listener's one reading thread: it waits for readiness, accepts, reads,
// frames, and asks the policy what to watch, park, read next, cut and end; a
// message read whole goes to the workers. A slow or silent peer holds no
// worker. readloop.cpp runs the loop, the door and the limits; readturns.cpp
// the reading.
class TReadLoop {
public:
    using Clock = std::chrono::steady_clock;
    struct Settings {
        qint64 byteLimit = 0;
        TConnectionPolicy::Settings policy;
    };

    TReadLoop(TListenerShared& shared, TWorkerPool& workers, std::shared_ptr<TDeliveryRoom> room, int listenDescriptor,
        const Settings& settings);

    // 0, or the error number; before the thread starts.
    int open();
    // The thread's body; returns once the listener has let go of everything.
    void run();
    // Any thread, under the shared mutex: the wait under way ends.
    void wake();

private:
    static constexpr int ReadChunkBytes = 64 * 1024;
    static constexpr int EventsPerWait = 64;

    qint64 nowMs() const;
    void release();
    void pause(std::unique_lock<std::mutex>& lock);
    void fallBehind();
    void catchUp();
    void holdBackCrowding();
    void acceptWaiting(size_t most);
    void startWatching(int descriptor);
    void watchAll(const std::vector<int>& descriptors);
    void handFailedWatches();
    void collectReady(int timeoutMs);
    void readInTurn();
    bool readFrom(int descriptor);
    std::optional<bool> ended(int descriptor, TFraming::State state);
    void cutIdle();
    bool makeRoom();
    bool hand(int descriptor);
    TReading stopReading(int descriptor);

    TListenerShared& m_shared;
    TWorkerPool& m_workers;
    std::shared_ptr<TDeliveryRoom> m_room;
    Settings m_settings;
    TReadiness m_readiness;
    TListenDoor m_door;
    TConnectionPolicy m_policy;
    std::map<int, TReading> m_readings;
    std::vector<int> m_failedWatches;
    // Bytes are read here first, so that a connection holds only what it sent.
    std::unique_ptr<char[]> m_chunk;
    const Clock::time_point m_epoch = Clock::now();
    Clock::time_point m_lastBehind {};
    Clock::time_point m_lastDoorLook {};
    // The room's crowding sender as last found behind.
    QByteArray m_roomCrowding;
};
