#pragma once

#include <cstddef>
#include <pthread.h>

// Every thread of the components starts here: a small stack of its own size,
// because dozens of them may exist at once, detached or joinable, and a
// priority a little below the window's thread.
// 0, or the error number when the system refuses a thread.
int startSystemThread(pthread_t* thread, std::size_t stackBytes, bool detached, void* (*entry)(void*), void* argument);
