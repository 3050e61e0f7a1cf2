#pragma once

#include <filesystem>

#include "platform/result.h"

namespace tolvane {

// The running program's own executable as the system reports it, or the system error text.
[[nodiscard]] Result<std::filesystem::path> executable_path();

}  // namespace tolvane
