#include "thread.h"

#include "errors.h"
#include "logging.h"
#include "synchronizer.h"
#include "systemthread.h"

#include <QString>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// An OS thread that runs one TThread after another. Starting one costs about
// as much as a message's whole delivery, so after its thread has ended it
// parks, and the next Resume hands it the next object.
struct Runner {
    std::condition_variable wake;
    TThread* next = nullptr;
    bool parks = false;
};

// Lives to the very end of the process, with the runners parked in it.
struct Parking {
    std::mutex mutex;
    std::vector<Runner*> parked;
};

Parking& parking()
{
    static Parking* instance = new Parking;
    return *instance;
}

}

TThread::TThread(bool createSuspended)
{
    // Threads always start through Resume, once construction is complete.
    (void)createSuspended;
}

TThread::~TThread() = default;

void TThread::Resume()
{
    if (m_started)
        return;
    // Set before the start: a thread that frees itself may be gone at once.
    m_started = true;
    const bool parks = m_stackBytes == DefaultStackBytes;
    if (parks) {
        Parking& p = parking();
        std::lock_guard lock(p.mutex);
        if (!p.parked.empty()) {
            Runner* runner = p.parked.back();
            p.parked.pop_back();
            runner->next = this;
            runner->wake.notify_one();
            return;
        }
    }
    auto* runner = new Runner;
    runner->next = this;
    runner->parks = parks;
    const int result = startSystemThread(nullptr, m_stackBytes, true, &TThread::entry, runner);
    if (result != 0) {
        delete runner;
        m_started = false;
        throw EThread(
            QStringLiteral("Thread creation error: %1").arg(QString::fromLocal8Bit(std::strerror(result))), result);
    }
}

void TThread::Synchronize(const std::function<void()>& method) { Synchronizer::call(method); }

std::function<void()> TThread::run()
{
    try {
        Execute();
    } catch (const std::exception& error) {
        qCDebug(lcNet) << "a thread ended with" << error.what();
    } catch (...) {
        qCDebug(lcNet) << "a thread ended with an error";
    }
    std::function<void()> afterEnd = std::move(m_afterEnd);
    if (FreeOnTerminate)
        delete this;
    return afterEnd;
}

void* TThread::entry(void* argument)
{
    auto* runner = static_cast<Runner*>(argument);
    Parking& p = parking();
    for (;;) {
        TThread* thread = runner->next;
        runner->next = nullptr;
        std::function<void()> afterEnd = thread->run();
        bool parked = false;
        if (runner->parks) {
            std::lock_guard lock(p.mutex);
            if (p.parked.size() < MaxParked) {
                p.parked.push_back(runner);
                parked = true;
            }
        }
        // Parked first: the next Resume it makes takes a parked runner, most
        // likely this one, and the thread count does not grow.
        if (afterEnd) {
            try {
                afterEnd();
            } catch (...) {
                qCDebug(lcNet) << "a thread's after-end call failed";
            }
            // What it holds is not kept while the runner waits.
            afterEnd = nullptr;
        }
        if (!parked)
            break;
        std::unique_lock lock(p.mutex);
        runner->wake.wait(lock, [runner] { return runner->next != nullptr; });
    }
    delete runner;
    return nullptr;
}
