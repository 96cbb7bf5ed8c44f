#include "systemthread.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The window's thread runs the loop that every key and paint waits for; the
// components' threads (reading, delivering, looking up, sending) give way to
// it when the machine is busy. Ten senders and ten workers at its own
// priority kept the window from a core for up to 100 ms at a time.
constexpr int BelowTheWindow = 5;
constexpr int LowestPriority = 19;
constexpr int KeepPriority = -100;

struct Start {
    void* (*entry)(void*);
    void* argument;
    int niceness;
};

int backgroundNiceness()
{
    errno = 0;
    const int window = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? std::min(window + BelowTheWindow, LowestPriority) : KeepPriority;
}

void* startBelowTheWindow(void* raw)
{
    const std::unique_ptr<Start> start(static_cast<Start*>(raw));
    // On Linux a thread has a priority of its own: 0 names this thread.
    if (start->niceness != KeepPriority)
        ::setpriority(PRIO_PROCESS, 0, start->niceness);
    return start->entry(start->argument);
}

}

int startSystemThread(pthread_t* thread, std::size_t stackBytes, bool detached, void* (*entry)(void*), void* argument)
{
    pthread_attr_t attributes;
    if (int result = pthread_attr_init(&attributes); result != 0)
        return result;
    pthread_attr_setstacksize(&attributes, stackBytes);
    if (detached)
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t started {};
    auto* start = new Start { entry, argument, backgroundNiceness() };
    const int result = pthread_create(thread ? thread : &started, &attributes, &startBelowTheWindow, start);
    if (result != 0)
        delete start;
    pthread_attr_destroy(&attributes);
    return result;
}
