#pragma once

// The system refusing new threads, as when it runs short: this binary's
// pthread_create stands in for the system's and refuses the threads of one
// stack size with EAGAIN a given number of times.

#include <cstddef>

namespace TestSupport {
void refuseThreads(std::size_t stackBytes, int times);
// The refusals still to come.
int refusalsLeft();

// The system's own pthread_create, one source for each system: glibc's
// behind this binary's on Linux, winpthreads' DLL on Windows.
void* systemThreadCreate();
}
