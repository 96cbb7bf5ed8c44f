#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include "synchronizer.h"

// A thread that is created suspended and started once by Resume. With
// FreeOnTerminate it deletes itself when Execute returns; an exception that
// leaves Execute ends the thread without a word. Execute runs on an OS thread
// that an earlier TThread may have used, parked since. Nothing waits for a
// thread to end: one resumed without FreeOnTerminate must outlive its Execute.
class TThread {
public:
    // Delivery threads only wait for the main thread, a few dozen at once.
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
    // Before Resume: runs on the thread's OS thread once Execute has returned
    // and the object has been freed, when that OS thread is ready for another
    // object, so that a Resume from it starts no new one.
    void setAfterEnd(std::function<void()> afterEnd) { m_afterEnd = std::move(afterEnd); }

    // Ended OS threads kept for the next Resume; beyond, they end. At least
    // as many as the delivery threads that may run at once.
    static constexpr std::size_t MaxParked = 32;

protected:
    virtual void Execute() = 0;
    // Has the main thread run method from the application's own event loop,
    // and waits until it has run (or the application has ended).
    static void Synchronize(const std::function<void()>& method);

private:
    // Gives the after-end call back, the object perhaps freed.
    std::function<void()> run();
    static void* entry(void* runner);

    std::size_t m_stackBytes = DefaultStackBytes;
    std::function<void()> m_afterEnd;
    bool m_started = false;
};
