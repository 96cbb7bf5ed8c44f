#pragma once

#include <cstddef>

// The process's descriptor limit, raised first to the most the system
// grants. Raises the limit, so it is called once, in main, before any thread
// opens descriptors.
std::size_t raiseDescriptorLimit();
// The limit as it stands, raising nothing.
std::size_t descriptorLimit();
