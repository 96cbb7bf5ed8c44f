#include "systemthread.h"

#include <windows.h>

#include <memory>

namespace {

struct Start {
    void* (*entry)(void*);
    void* argument;
};

// The window's thread runs the loop that every key and paint waits for; the
// components' threads give way to it when the machine is busy. Windows sets
// a thread's priority within its process's class: one step below normal.
void* startBelowTheWindow(void* raw)
{
    const std::unique_ptr<Start> start(static_cast<Start*>(raw));
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    return start->entry(start->argument);
}

}

// MinGW's POSIX threads (winpthreads) sit on the system's own threads; the
// stack size given is what each thread reserves.
int startSystemThread(pthread_t* thread, std::size_t stackBytes, bool detached, void* (*entry)(void*), void* argument)
{
    pthread_attr_t attributes;
    if (int result = pthread_attr_init(&attributes); result != 0)
        return result;
    pthread_attr_setstacksize(&attributes, stackBytes);
    if (detached)
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t started {};
    auto* start = new Start { entry, argument };
    const int result = pthread_create(thread ? thread : &started, &attributes, &startBelowTheWindow, start);
    if (result != 0)
        delete start;
    pthread_attr_destroy(&attributes);
    return result;
}
