#include "synchronizer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

struct Call {
    const std::function<void()>* method;
    std::condition_variable finished;
    bool done = false;
};

constexpr int ApplicationLoopLevel = 1;
// A long queue is run in slices, so that the window still paints and takes
// input while thousands of messages go into it.
constexpr qint64 DrainSliceMs = 10;
// Each call run lets its thread go, and most then end. Hundreds ending at
// once queue on the C library's lock of thread stacks and on the kernel's
// lock of the address space as they unmap theirs; the window's thread needs
// both to start a thread (the painter's pool does) or to grow its heap, and
// the 2,000 calls that waited behind the help window held it 110-310 ms so.
// A slice lets this many go at most; the next comes a moment later.
constexpr int ReleasesPerSlice = 32;
constexpr int ReleasePauseMs = 1;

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
    // Runs the next slice after a pause.
    QTimer* resume = nullptr;
    QThread* mainThread = nullptr;
};

Queue& queue()
{
    static Queue* instance = new Queue;
    return *instance;
}

// Under the queue's lock.
void push(Queue& q, Call* call)
{
    q.calls.push_back(call);
    ++q.size;
    if (!q.wakePending.exchange(true))
        QCoreApplication::postEvent(q.waker, new QEvent(QEvent::User));
}

// Under the queue's lock.
void release(Call* call)
{
    call->done = true;
    call->finished.notify_one();
}

bool draining = false;
// Until when the next slice waits, after one that let its most go.
QDeadlineTimer paused;

void drain()
{
    Queue& q = queue();
    if (draining || q.size.load() == 0 || QThread::currentThread()->loopLevel() != ApplicationLoopLevel)
        return;
    if (!paused.hasExpired()) {
        if (!q.resume->isActive())
            q.resume->start(int(std::max<qint64>(1, paused.remainingTime())));
        return;
    }
    draining = true;
    QElapsedTimer slice;
    slice.start();
    int released = 0;
    std::unique_lock lock(q.mutex);
    while (!q.calls.empty() && !q.closed) {
        if (released >= ReleasesPerSlice) {
            paused.setRemainingTime(ReleasePauseMs, Qt::PreciseTimer);
            q.resume->start(ReleasePauseMs);
            break;
        }
        if (slice.elapsed() >= DrainSliceMs) {
            // QTimer::singleShot(0) posts an event, not a timer: the rest
            // goes on after the events posted meanwhile, paints among them.
            // A timer let the window's timers in too, but cost about 15% of the
            // rate at which a burst of messages is shown.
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
        release(call);
        ++released;
    }
    lock.unlock();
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
    // Not the waker's child: the waker takes the lock held here for every event.
    q.resume = new QTimer(QCoreApplication::instance());
    q.resume->setSingleShot(true);
    q.resume->setTimerType(Qt::PreciseTimer);
    QObject::connect(q.resume, &QTimer::timeout, q.waker, drain);
    // aboutToBlock fires in every loop; the level check lets only the
    // application's own loop run the calls, which picks up what a nested loop left.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, q.waker, drain);
}

void close()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.closed = true;
    for (Call* call : q.calls)
        release(call);
    q.calls.clear();
    q.size = 0;
}

void call(const std::function<void()>& method, const std::function<void()>& queued)
{
    Queue& q = queue();
    if (q.mainThread == QThread::currentThread()) {
        if (queued)
            queued();
        method();
        return;
    }
    Call call { &method, {}, false };
    std::unique_lock lock(q.mutex);
    const bool runs = q.attached && !q.closed;
    if (runs)
        push(q, &call);
    // Under the queue's lock, so that nothing comes between the push and it.
    if (queued)
        queued();
    if (runs)
        call.finished.wait(lock, [&] { return call.done; });
}

int pending() { return queue().size.load(); }

}
