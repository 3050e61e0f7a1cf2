#pragma once

#include <array>
#include <string_view>

namespace tolvane::outcome_name {

// How one tool's install attempt ended, as its InstallResult says; the page holds the same
// words.
inline constexpr std::string_view installed = "installed";
inline constexpr std::string_view updated = "updated";
inline constexpr std::string_view already_installed = "already_installed";
inline constexpr std::string_view failed = "failed";

inline constexpr std::array all = {installed, updated, already_installed, failed};

}  // namespace tolvane::outcome_name
