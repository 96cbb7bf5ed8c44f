#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

// A thread that is created suspended and started once by Resume. With
// FreeOnTerminate it deletes itself when Execute returns; an exception that
// leaves Execute ends the thread without a word.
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
    // Joins a thread that does not free itself.
    void WaitFor();

    bool FreeOnTerminate = false;
    std::size_t StackSize = DefaultStackBytes;

protected:
    virtual void Execute() = 0;
    // Has the main thread run method from the application's own event loop,
    // and waits until it has run (or the application has ended).
    static void Synchronize(const std::function<void()>& method);

private:
    static void* entry(void* self);

    pthread_t m_thread {};
    bool m_started = false;
    bool m_joined = false;
};

// The main thread's queue of synchronised calls. Only the application's own
// event loop (loop level 1) runs them, oldest first; inside a nested loop
// (a modal window, a dialog, a message box) they wait until it has ended.
namespace Synchronizer {
// Called once on the main thread once the application object exists.
void attach();
// Called when the event loop has ended: waiting callers are let go, their
// calls not run, and later calls return at once.
void close();
// Runs method on the main thread as above; on the main thread it runs at once.
void call(const std::function<void()>& method);
// Calls waiting now, for tests and benchmarks.
int pending();
}
