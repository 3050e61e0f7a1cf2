#pragma once

#include <string_view>

namespace tolvane::verdict_name {

// What verify found for one installed tool, as tolvane-cli prints it.
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view outdated = "outdated";
inline constexpr std::string_view newer = "newer";
inline constexpr std::string_view modified = "modified";
inline constexpr std::string_view rejected = "rejected";
inline constexpr std::string_view other_team = "other_team";
inline constexpr std::string_view not_installed = "not_installed";
inline constexpr std::string_view not_listed = "not_listed";
inline constexpr std::string_view unavailable = "unavailable";

}  // namespace tolvane::verdict_name
