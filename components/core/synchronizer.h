#pragma once

#include <QtGlobal>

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
// queued, when given, runs once the call is in the queue (or will not be),
// before the wait and outside the queue's lock: what queues after it is sure
// to run after it.
void call(const std::function<void()>& method, const std::function<void()>& queued = {});
// Calls waiting now, for tests and benchmarks.
int pending();

}
