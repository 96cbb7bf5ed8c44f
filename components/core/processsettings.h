#pragma once

#include <cstddef>

// What the whole process sets once, in main, before any window or thread:
// the descriptor limit, raised to the most the system grants, and the
// allocator's thresholds. Logged once (parlino.net at info); the parts get
// what they need of it as parameters (TTcpServer::setDefaultConnectionLimit).
struct TProcessSettings {
    std::size_t descriptorLimit = 0;
    // Connections a listener reads at once: the limit less a reserve for the
    // program's other descriptors and the workers' own.
    std::size_t connectionLimit = 0;
    std::size_t largeBlockBytes = 0;
    bool largeBlocksApart = false;
};

// Once a block of some size has been freed, glibc serves blocks up to that
// size from the heap. The transcript's text is one buffer that doubles as it
// grows: in the heap each doubling copies it into pages never touched, at a
// fault per page, which held the window 70 ms at 32 MiB once a large chat
// had been cleared. Blocks from 4 MiB on stay mapped apart, where growing
// copies nothing; a message's buffers keep reusing the heap's warm pages.
constexpr std::size_t LargeBlockBytes = 4 << 20;

std::size_t connectionLimitFor(std::size_t descriptorLimit);
TProcessSettings applyProcessSettings();
