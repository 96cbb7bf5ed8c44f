/*
 * Raises the soft descriptor limit to the hard one and derives the number of connections from it.
 */
#include "descriptorlimit.h"

#include <algorithm>
#include <sys/resource.h>

std::size_t raiseDescriptorLimit()
{
    rlimit descriptors {};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0)
        return 512;
    if (descriptors.rlim_cur < descriptors.rlim_max) {
        rlimit raised = descriptors;
        raised.rlim_cur = descriptors.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            descriptors = raised;
    }
    const rlim_t reserve = 256;
    // A limit of 4096 gives 3840; an unlimited one is cut to 2^20 first.
    return std::size_t(std::max<rlim_t>(64, std::min<rlim_t>(descriptors.rlim_cur, 1 << 20) - reserve));
}
