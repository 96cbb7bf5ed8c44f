#include "thread.h"

#include "errors.h"
#include "synchronizer.h"
#include "systemthread.h"

#include <QString>

#include <cstring>

TThread::TThread(bool createSuspended)
{
    // Threads always start through Resume, once construction is complete.
    (void)createSuspended;
}

TThread::~TThread()
{
    if (m_started && !FreeOnTerminate && !m_joined)
        pthread_join(m_thread, nullptr);
}

void TThread::Resume()
{
    if (m_started)
        return;
    // Set before the start: a thread that frees itself may be gone at once.
    m_started = true;
    const int result = startSystemThread(&m_thread, m_stackBytes, FreeOnTerminate, &TThread::entry, this);
    if (result != 0) {
        m_started = false;
        throw EThread(QStringLiteral("Thread creation error: %1").arg(QString::fromLocal8Bit(std::strerror(result))));
    }
}

void TThread::WaitFor()
{
    if (!m_started || FreeOnTerminate || m_joined)
        return;
    pthread_join(m_thread, nullptr);
    m_joined = true;
}

void TThread::Synchronize(const std::function<void()>& method) { Synchronizer::call(method); }

void* TThread::entry(void* self)
{
    auto* thread = static_cast<TThread*>(self);
    try {
        thread->Execute();
    } catch (...) {
    }
    if (thread->FreeOnTerminate)
        delete thread;
    return nullptr;
}
