#pragma once

#include <cstddef>

// Blocks from bytes on are mapped apart from the heap, and the heap keeps
// twice that free before it gives memory back. False where the allocator
// has no such thresholds.
bool mapLargeBlocksApart(std::size_t bytes);
