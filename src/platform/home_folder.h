#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

// The account's home folder, by the one rule for everything kept there (the data folder, the
// "user" install folder, the login item): HOME when set and not empty, else the home in the
// account's record; none when neither gives one.
std::optional<std::filesystem::path> home_folder();

// The same rule with both sources given; each is ignored when absent or empty.
std::optional<std::filesystem::path> home_folder_for(
    const std::optional<std::string>& home_variable,
    const std::optional<std::string>& account_home);

}  // namespace tolvane
