#include "allocator.h"

#include <malloc.h>
#include <windows.h>

// The system's heap has no thresholds of this kind to set.
bool mapLargeBlocksApart(std::size_t) { return false; }

bool releaseFreedMemory()
{
    // The C runtime's heap gives its free regions back; the process heap
    // gives back what it can decommit.
    const bool runtime = ::_heapmin() == 0;
    return ::HeapCompact(::GetProcessHeap(), 0) != 0 && runtime;
}

// Resetting pages of a heap block would leave them in the working set until
// the system trims it, and the heap's own pages are the heap's to manage.
bool releasePages(void*, std::size_t) { return false; }
