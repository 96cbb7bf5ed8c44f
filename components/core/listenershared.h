#pragma once

#include "deliveryroom.h"
#include "framing.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// What one open listener's threads share: the main thread (which opens,
// closes and asks), its reader and its workers. Everything below the mutex
// is guarded by it; it is taken before the room's, never while holding it.
struct TListenerShared {
    std::mutex mutex;
    // Workers wait for a message.
    std::condition_variable work;
    // The reader waits here while paused, the main thread for its release.
    std::condition_variable readerState;
    std::condition_variable workerEnded;

    bool readerRunning = false;
    bool readerPaused = false;
    // The listener closes: accept no more; with serveBacklog, take what waits first.
    bool stopping = false;
    bool serveBacklog = true;
    bool listenReleased = false;
    // The program ends: what is being read or waits is dropped.
    bool ending = false;
    // Written by the reader, read by the main thread (TTcpServer's behind(),
    // heldBack() and openConnections()).
    bool behind = false;
    QByteArray heldBack;
    // The connections the reader has accepted and reads, as it last stood
    // before a wait.
    std::size_t open = 0;

    // The reader's thread, for the entry points' asserts.
    std::atomic<std::thread::id> reader {};
    bool onReader() const { return reader.load() == std::this_thread::get_id(); }
};

// A message the reader has read, on its way to a worker.
struct TReading {
    int descriptor = -1;
    QByteArray host;
    QByteArray port;
    TFraming message;
    // Its place in its sender's line, taken as the reader handed it on.
    TDeliveryRoom::Place place;
};
