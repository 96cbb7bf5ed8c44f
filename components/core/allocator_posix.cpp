#include "allocator.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
