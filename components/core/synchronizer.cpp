#include "synchronizer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr int ApplicationLoopLevel = 1;
// A long queue is run in slices, so that the window still paints and takes
// input while thousands of messages go into it.
constexpr qint64 DrainSliceMs = 10;

struct Call {
    const std::function<void()>* method;
    std::condition_variable finished;
    bool done = false;
};

// Lives to the very end of the process: delivery threads may still be waiting
// in it while static objects are destroyed.
struct Queue {
    std::mutex mutex;
    std::deque<Call*> calls;
    bool attached = false;
    bool closed = false;
    std::atomic<bool> wakePending { false };
    std::atomic<int> size { 0 };
    QObject* waker = nullptr;
    QThread* mainThread = nullptr;
};

Queue& queue()
{
    static Queue* instance = new Queue;
    return *instance;
}

bool draining = false;
std::vector<std::function<void()>> finishers;

void finishCalls()
{
    auto pending = std::move(finishers);
    finishers.clear();
    for (const auto& finish : pending) {
        try {
            finish();
        } catch (...) {
        }
    }
}

void drain()
{
    Queue& q = queue();
    if (draining || q.size.load() == 0 || QThread::currentThread()->loopLevel() != ApplicationLoopLevel)
        return;
    draining = true;
    QElapsedTimer slice;
    slice.start();
    std::unique_lock lock(q.mutex);
    while (!q.calls.empty() && !q.closed) {
        if (slice.elapsed() >= DrainSliceMs) {
            // A timer, not a posted event: posted events would go before the
            // window's own timers and paints.
            QTimer::singleShot(0, q.waker, drain);
            break;
        }
        Call* call = q.calls.front();
        q.calls.pop_front();
        --q.size;
        lock.unlock();
        try {
            (*call->method)();
        } catch (...) {
            // Handed back to the waiting thread, which ends without a word.
        }
        lock.lock();
        call->done = true;
        call->finished.notify_one();
    }
    lock.unlock();
    finishCalls();
    draining = false;
}

class Waker : public QObject {
public:
    using QObject::QObject;
    ~Waker() override { Synchronizer::close(); }

protected:
    bool event(QEvent* event) override
    {
        {
            // The event was made under the queue's lock and handed over by Qt's
            // own queue, whose lock ThreadSanitizer cannot see in an
            // uninstrumented Qt: taking ours orders this read after its making.
            std::lock_guard lock(queue().mutex);
        }
        if (event->type() != QEvent::User)
            return QObject::event(event);
        queue().wakePending = false;
        drain();
        return true;
    }
};

}

namespace Synchronizer {

void attach()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    if (q.attached || !QCoreApplication::instance())
        return;
    q.attached = true;
    q.mainThread = QThread::currentThread();
    q.waker = new Waker(QCoreApplication::instance());
    // aboutToBlock fires in every loop; the level check lets only the
    // application's own loop run the calls, which picks up what a nested loop left.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, q.waker, drain);
}

void close()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.closed = true;
    for (Call* call : q.calls) {
        call->done = true;
        call->finished.notify_one();
    }
    q.calls.clear();
    q.size = 0;
}

void call(const std::function<void()>& method)
{
    Queue& q = queue();
    if (q.mainThread == QThread::currentThread()) {
        method();
        return;
    }
    Call call { &method, {}, false };
    std::unique_lock lock(q.mutex);
    if (!q.attached || q.closed)
        return;
    q.calls.push_back(&call);
    ++q.size;
    if (!q.wakePending.exchange(true))
        QCoreApplication::postEvent(q.waker, new QEvent(QEvent::User));
    call.finished.wait(lock, [&] { return call.done; });
}

void afterCalls(const std::function<void()>& finish)
{
    if (draining)
        finishers.push_back(finish);
    else
        finish();
}

int pending() { return queue().size.load(); }

}
