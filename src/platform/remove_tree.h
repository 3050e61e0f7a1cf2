#pragma once

#include <filesystem>

#include "platform/result.h"

namespace tolvane {

// Deletes what is at path: a file or link itself, a folder with everything in it. Folders are
// given their owner's rights first, so a read-only folder inside an app does not stop the
// removal; links are never followed. Answers the system error text of the first failure; a
// path that does not exist is no failure.
[[nodiscard]] Result<void> remove_tree(const std::filesystem::path& path);

}  // namespace tolvane
