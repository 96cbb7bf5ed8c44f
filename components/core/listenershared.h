#pragma once

#include "deliveryroom.h"
#include "framing.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// What one open listener's threads share: the main thread (which opens,
// closes and asks), its reader and its workers. Everything below the mutex
// is guarded by it; the lock order is this mutex, then the room's, then the
// synchronised calls' queue.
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
    // Written by the reader, read by the main thread's behind() and heldBack().
    bool behind = false;
    QByteArray heldBack;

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
