#pragma once

#include <filesystem>
#include <optional>

namespace tolvane {

// "Library/Application Support/com.tolvane.app" in the home folder (platform/home_folder.h);
// "." when there is none. Never fails.
std::filesystem::path data_dir_in(const std::optional<std::filesystem::path>& home);

// The data folder of this account.
std::filesystem::path resolve_data_dir();

}  // namespace tolvane
