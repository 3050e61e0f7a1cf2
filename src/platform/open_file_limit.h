#pragma once

#include <cstdint>

namespace tolvane {

// Raises the process's soft limit of open files to its hard limit, so that checking many
// tools at once does not run out of descriptors under a low default (an app started from the
// Finder gets 256). On macOS the hard limit may be unlimited, which setrlimit refuses there;
// OPEN_MAX is the most it takes. A failure leaves the limit as it was.
void raise_open_file_limit();

// The soft limit of open files in force; a very large number when there is none.
std::uint64_t open_file_limit();

}  // namespace tolvane
