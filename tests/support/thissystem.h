#pragma once

// What a test asks of the process and of the system it runs on, one source
// for each system: Linux's /proc and resource limits, or Win32.

#include <QtGlobal>

namespace TestSupport {

// Mechanisms that some rows check and that not every system has.
enum class Mechanism {
    DoorFilter, // a filter the system runs on a listening socket's packets
    DescriptorLimit, // a limit on the descriptors a process holds open
};
// Why this system lacks the mechanism, for a row's QSKIP; nullptr where it has it.
const char* lacking(Mechanism mechanism);

// Lowers this process's descriptor limit to most; false where it cannot.
bool limitDescriptors(int most);

// The process's resident memory in KiB, and its threads; -1 where unknown.
qint64 rssKiB();
qint64 threadCount();

// The calling thread's priority in the system's own terms: its niceness on
// Linux (higher is lower), its level on Windows (lower is lower).
int threadPriority();
// The priority of a thread started a little below a window's thread at window.
int priorityBelow(int window);

}
