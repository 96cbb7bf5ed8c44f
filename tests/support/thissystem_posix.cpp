#include "thissystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace TestSupport {
namespace {

// A number field of /proc/self/status ("VmRSS", "Threads"), or -1.
qint64 selfStatus(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    const size_t length = std::strlen(field);
    long long value = -1;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            std::sscanf(line + length + 1, "%lld", &value);
            break;
        }
    }
    if (status)
        std::fclose(status);
    return value;
}

}

const char* lacking(Mechanism) { return nullptr; }

bool limitDescriptors(int most)
{
    const rlimit few { rlim_t(most), rlim_t(most) };
    return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
}

qint64 rssKiB() { return selfStatus("VmRSS"); }

qint64 threadCount() { return selfStatus("Threads"); }

// On Linux a thread has a niceness of its own: 0 names the calling thread.
int threadPriority() { return ::getpriority(PRIO_PROCESS, 0); }

int priorityBelow(int window) { return std::min(window + 5, 19); }

}
