#pragma once

#include <array>
#include <string_view>

namespace tolvane::status_name {

// A tool's status as get_state sends it; the page holds the same words.
inline constexpr std::string_view not_installed = "not_installed";
inline constexpr std::string_view up_to_date = "up_to_date";
inline constexpr std::string_view update_available = "update_available";
inline constexpr std::string_view newer_installed = "newer_installed";
inline constexpr std::string_view unavailable = "unavailable";

inline constexpr std::array all = {not_installed, up_to_date, update_available, newer_installed,
                                   unavailable};

}  // namespace tolvane::status_name
