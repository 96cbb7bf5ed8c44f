#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <set>

// The main thread's queue of synchronised calls. Only the application's own
// event loop (loop level 1) runs them, oldest first; inside a nested loop
// (a modal window, a dialog, a message box) they wait until it has ended.
namespace Synchronizer {
namespace detail {
struct Call;
struct LaneAccess;
}

// Called once on the main thread once the application object exists.
void attach();
// Called when the event loop has ended: waiting callers are let go, their
// calls not run, and later calls return at once.
void close();
// Runs method on the main thread as above; on the main thread it runs at once.
void call(const std::function<void()>& method);
// Calls waiting now, those held in a lane included, for tests and benchmarks.
int pending();

// Calls that run in the order of their places, 1, 2, 3 and so on, whatever
// order their threads come in: one that comes early waits, beside the queue,
// until every place before it has run or been cancelled, so that the other
// synchronised calls are not held behind it. Every place is either called or
// cancelled once.
class Lane {
public:
    Lane();
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // As call, at place. On the main thread it runs at once: it cannot wait.
    void call(quint64 place, const std::function<void()>& method);
    // The place's call never comes; the places after it do not wait for it.
    // Never waits for the main thread.
    void cancel(quint64 place);

private:
    friend struct detail::LaneAccess;
    // Guarded by the queue's lock.
    quint64 m_next = 1;
    std::map<quint64, detail::Call*> m_early;
    std::set<quint64> m_cancelled;
};
}
