#pragma once

#include <string_view>

namespace tolvane::gtk {

// The name of the script message handler the page posts commands to.
inline constexpr std::string_view kBridgeHandler = "tolvane";
// The page-side function that events are handed to.
inline constexpr std::string_view kEventFunction = "__tolvane_emit";

// Defines window.tolvane before any page script runs.
std::string_view bridge_script();

}  // namespace tolvane::gtk
