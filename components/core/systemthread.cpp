/*
 * Starts a POSIX thread through a trampoline, which applies a priority computed by the caller
 * before running the real entry.
 */
#include "systemthread.h"

#include "threadpriority.h"

#include <memory>

namespace {

struct Start {
    void* (*entry)(void*);
    void* argument;
    int priority;
};

void* startBelowTheWindow(void* raw)
{
    // Owns the record from here on, so it is freed once entry returns.
    const std::unique_ptr<Start> start(static_cast<Start*>(raw));
    takeBackgroundPriority(start->priority);
    return start->entry(start->argument);
}

}

// On Windows, MinGW's POSIX threads (winpthreads) sit on the system's own
// threads; the stack size given is what each thread reserves.
int startSystemThread(pthread_t* thread, std::size_t stackBytes, bool detached, void* (*entry)(void*), void* argument)
{
    pthread_attr_t attributes;
    if (int result = pthread_attr_init(&attributes); result != 0)
        return result;
    pthread_attr_setstacksize(&attributes, stackBytes);
    if (detached)
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Receives the thread's id when the caller passes null for it.
    pthread_t started {};
    auto* start = new Start { entry, argument, backgroundPriority() };
    const int result = pthread_create(thread ? thread : &started, &attributes, &startBelowTheWindow, start);
    // Only a failed start leaves the record to this side; a running thread may already have freed
    // it.
    if (result != 0)
        delete start;
    pthread_attr_destroy(&attributes);
    return result;
}
