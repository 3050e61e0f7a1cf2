#pragma once

#include <array>
#include <string_view>

namespace tolvane::phase_name {

// The phases of one tool's install attempt, as install-phase events send them; the page holds
// the same words. Download progress goes as "downloading DONE TOTAL" in bytes, a wait for
// another attempt's lock as "waiting for another install of NAME".
inline constexpr std::string_view waiting = "waiting";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view verifying = "verifying";
inline constexpr std::string_view installing = "installing";

inline constexpr std::array all = {waiting, downloading, verifying, installing};

}  // namespace tolvane::phase_name
