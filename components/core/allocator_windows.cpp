#include "allocator.h"

// The system's heap has no thresholds of this kind to set.
bool mapLargeBlocksApart(std::size_t) { return false; }
