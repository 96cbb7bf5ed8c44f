#include "threadpriority.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr int BelowTheWindow = 5;
constexpr int LowestPriority = 19;
constexpr int KeepPriority = -100;
}

int backgroundPriority()
{
    errno = 0;
    const int window = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? std::min(window + BelowTheWindow, LowestPriority) : KeepPriority;
}

void takeBackgroundPriority(int priority)
{
    // On Linux a thread has a priority of its own: 0 names this thread.
    if (priority != KeepPriority)
        ::setpriority(PRIO_PROCESS, 0, priority);
}
