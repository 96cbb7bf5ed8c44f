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

// Gives the system back the whole pages between from and from + bytes, in a
// block still held whose contents there are no longer needed: they read as
// zeros when next touched. False where the system keeps them.
bool releasePages(void* from, std::size_t bytes);
