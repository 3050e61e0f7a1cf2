#pragma once

#include <string_view>

#include "platform/window_shell.h"

namespace tolvane {

inline constexpr std::string_view kProductName = "Tolvane";
inline constexpr std::string_view kBundleId = "com.tolvane.app";
inline constexpr std::string_view kAppVersion = "0.3.1";
inline constexpr std::string_view kAppDescription =
    "Tolvane: install and update the free Tolvane apps";

// Applied by the shell to every document it serves: nothing outside the page's own files.
inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

WindowConfig main_window_config();

}  // namespace tolvane
