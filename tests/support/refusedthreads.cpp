/*
 * Takes the place of pthread_create and fails chosen calls: a thread whose attributes carry the
 * set stack size uses up one refusal, while others, including those without attributes, go on to
 * the system's function. The settings are atomic, as threads may be created while a test changes
 * them.
 */
#include "refusedthreads.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>

namespace {
std::atomic<std::size_t> refusedStack { 0 };
std::atomic<int> refusals { 0 };
}

// Linked into the program ahead of the system's library, so that the
// components' calls come here.
extern "C" int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(TestSupport::systemThreadCreate());
    size_t stack = 0;
    if (attributes && pthread_attr_getstacksize(attributes, &stack) == 0 && stack == refusedStack) {
        // A failed exchange reloads left, so two threads racing for the last refusal cannot both
        // take it.
        for (int left = refusals.load(); left > 0;) {
            if (refusals.compare_exchange_weak(left, left - 1))
                return EAGAIN;
        }
    }
    return real ? real(thread, attributes, entry, argument) : EAGAIN;
}

namespace TestSupport {

void refuseThreads(std::size_t stackBytes, int times)
{
    refusedStack = stackBytes;
    refusals = times;
}

int refusalsLeft() { return refusals; }

}
