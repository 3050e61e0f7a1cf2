#pragma once

#include <filesystem>
#include <optional>

namespace tolvane {

// HOME when it is set and not empty, otherwise the current user's account record; none when
// neither gives a folder.
std::optional<std::filesystem::path> home_folder();

// The account record's home folder of the current user, if it has one.
std::optional<std::filesystem::path> account_home_folder();

}  // namespace tolvane
