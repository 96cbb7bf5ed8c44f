#include "descriptorlimit.h"

// Windows counts no descriptors: sockets are handles, bounded only by memory.
// The listener keeps the ceiling it has on Linux, where the most a system
// grants is 2^20 less a reserve of 256 for the program's other descriptors.
std::size_t raiseDescriptorLimit() { return (std::size_t(1) << 20) - 256; }
