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

// More parked runners than this end instead: a burst leaves no crowd behind.
constexpr std::size_t MaxParked = 16;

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
        throw EThread(QStringLiteral("Thread creation error: %1").arg(QString::fromLocal8Bit(std::strerror(result))));
    }
}

void TThread::Synchronize(const std::function<void()>& method) { Synchronizer::call(method); }

void TThread::run()
{
    try {
        Execute();
    } catch (const std::exception& error) {
        qCDebug(lcNet) << "a thread ended with" << error.what();
    } catch (...) {
        qCDebug(lcNet) << "a thread ended with an error";
    }
    if (FreeOnTerminate)
        delete this;
}

void* TThread::entry(void* argument)
{
    auto* runner = static_cast<Runner*>(argument);
    for (;;) {
        TThread* thread = runner->next;
        runner->next = nullptr;
        thread->run();
        if (!runner->parks)
            break;
        Parking& p = parking();
        std::unique_lock lock(p.mutex);
        if (p.parked.size() >= MaxParked)
            break;
        p.parked.push_back(runner);
        runner->wake.wait(lock, [runner] { return runner->next != nullptr; });
    }
    delete runner;
    return nullptr;
}
