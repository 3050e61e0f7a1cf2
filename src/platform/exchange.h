#pragma once

#include <filesystem>

#include "platform/result.h"

namespace tolvane {

// Swaps the entries at two paths of one file system in one step, so that each name holds a
// whole entry at every instant. Answers true when swapped, false when the file system cannot
// swap (the caller falls back to renames), or the system error text of any other failure,
// with both names left as they were.
[[nodiscard]] Result<bool> exchange_paths(const std::filesystem::path& a,
                                          const std::filesystem::path& b);

}  // namespace tolvane
