#include "descriptorlimit.h"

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
    return std::size_t(descriptors.rlim_cur);
}

std::size_t descriptorLimit()
{
    rlimit descriptors {};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0)
        return 512;
    return std::size_t(descriptors.rlim_cur);
}
