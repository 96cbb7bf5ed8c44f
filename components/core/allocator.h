#pragma once

#include <cstddef>

// Blocks from bytes on are mapped apart from the heap, and the heap keeps
// twice that free before it gives memory back. False where the allocator
// has no such thresholds.
bool mapLargeBlocksApart(std::size_t bytes);

// Gives the system back the whole pages that freed blocks hold anywhere in
// the heap, not only at its end; it costs by the page. False where nothing
// went back, or the allocator keeps what is freed.
bool releaseFreedMemory();
