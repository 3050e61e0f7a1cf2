#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

// "Library/Application Support/com.tolvane.app" in the home folder: HOME when set and not
// empty, else the account record's home; "." when neither gives one. Never fails.
std::filesystem::path resolve_data_dir();

// The same rule with the two sources given; each is ignored when absent or empty.
std::filesystem::path data_dir_for(const std::optional<std::string>& home_variable,
                                   const std::optional<std::string>& account_home);

}  // namespace tolvane
