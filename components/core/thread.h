#pragma once

#include <cstddef>
#include <functional>

#include "synchronizer.h"

// A thread that is created suspended and started once by Resume. With
// FreeOnTerminate it deletes itself when Execute returns; an exception that
// leaves Execute ends the thread without a word. Execute runs on an OS thread
// that an earlier TThread may have used, parked since. Nothing waits for a
// thread to end: one resumed without FreeOnTerminate must outlive its Execute.
class TThread {
public:
    // Delivery threads only wait for the main thread, and thousands of them
    // may wait behind a modal window.
    static constexpr std::size_t DefaultStackBytes = 64 * 1024;

    explicit TThread(bool createSuspended = true);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts Execute; throws EThread when the system refuses a thread.
    void Resume();

    bool FreeOnTerminate = false;
    // Before Resume.
    void setStackBytes(std::size_t bytes) { m_stackBytes = bytes; }

protected:
    virtual void Execute() = 0;
    // Has the main thread run method from the application's own event loop,
    // and waits until it has run (or the application has ended).
    static void Synchronize(const std::function<void()>& method);

private:
    void run();
    static void* entry(void* runner);

    std::size_t m_stackBytes = DefaultStackBytes;
    bool m_started = false;
};
