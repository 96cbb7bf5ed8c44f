#include "threadpriority.h"

#include <windows.h>

// Windows sets a thread's priority within its process's class: one step below
// normal.
int backgroundPriority() { return THREAD_PRIORITY_BELOW_NORMAL; }

void takeBackgroundPriority(int priority) { ::SetThreadPriority(::GetCurrentThread(), priority); }
