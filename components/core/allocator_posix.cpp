#include "allocator.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

bool mapLargeBlocksApart(std::size_t bytes)
{
#ifdef __GLIBC__
    // Fixing one fixes the other as well; twice is the value glibc would pick.
    return ::mallopt(M_MMAP_THRESHOLD, int(bytes)) == 1 && ::mallopt(M_TRIM_THRESHOLD, int(2 * bytes)) == 1;
#else
    (void)bytes;
    return false;
#endif
}

bool releaseFreedMemory()
{
#ifdef __GLIBC__
    // glibc gives back only what lies past the top of each heap by itself;
    // freed blocks between live ones stay resident until this.
    return ::malloc_trim(0) == 1;
#else
    return false;
#endif
}

bool releasePages(void* from, std::size_t bytes)
{
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (std::uintptr_t(from) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(from) + bytes) & ~(page - 1);
    if (end <= begin)
        return false;
    return ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0;
}
