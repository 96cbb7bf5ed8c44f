#pragma once

#include <cstddef>

// How many connections the process may hold open at once: its descriptor
// limit, raised first to the most the system grants, less a reserve for the
// program's other descriptors and the workers' own. Raises the limit, so it
// is called once, before any thread opens descriptors.
std::size_t raiseDescriptorLimit();
