#include "descriptorlimit.h"

// Windows counts no descriptors: sockets are handles, bounded only by memory.
// The listener keeps the ceiling it has on Linux, the most a system grants
// there.
static constexpr std::size_t Most = std::size_t(1) << 20;

std::size_t raiseDescriptorLimit() { return Most; }

std::size_t descriptorLimit() { return Most; }
