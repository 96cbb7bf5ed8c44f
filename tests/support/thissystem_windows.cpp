/*
 * Answers the questions through Win32 calls made afresh each time, with nothing cached. Where
 * Windows has no such mechanism, lacking() supplies a text for the row to skip with and the
 * descriptor limit is refused, while a figure that cannot be read comes back as -1.
 */
#include "thissystem.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

namespace TestSupport {

// Said as README's "Parlino for Windows" says it.
const char* lacking(Mechanism mechanism)
{
    switch (mechanism) {
    case Mechanism::DoorFilter:
        return "Winsock has no filter that the system runs on a listening socket's packets: no address is held "
               "back at the door, and no handshake is kept out while the listener moves";
    case Mechanism::DescriptorLimit:
        return "Windows counts no descriptors: sockets are handles, bounded only by memory, so no crowd reaches "
               "a limit";
    }
    return nullptr;
}

bool limitDescriptors(int) { return false; }

qint64 rssKiB()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    // WorkingSetSize is in bytes: 8388608 comes back as 8192 KiB.
    return qint64(counters.WorkingSetSize / 1024);
}

qint64 threadCount()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    qint64 count = 0;
    THREADENTRY32 entry {};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    // A thread snapshot covers the whole system, so the owner's id picks out this process's
    // threads.
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == ::GetCurrentProcessId();
    ::CloseHandle(snapshot);
    return count;
}

int threadPriority() { return ::GetThreadPriority(::GetCurrentThread()); }

// A step below, within the process's class.
int priorityBelow(int window) { return window > THREAD_PRIORITY_LOWEST ? window - 1 : THREAD_PRIORITY_LOWEST; }

}
