#pragma once

#include <functional>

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
// Inside a run of synchronised calls on the main thread, finish runs once after
// the last call of that run; anywhere else at once. What every call would
// otherwise do for itself, such as a view's layout and scroll, is done once.
void afterCalls(const std::function<void()>& finish);
// Calls waiting now, for tests and benchmarks.
int pending();
}
