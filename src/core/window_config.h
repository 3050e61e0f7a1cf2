#pragma once

#include <string_view>

#include "platform/product.h"
#include "platform/shell/window_shell.h"

namespace tolvane {

// Applied by the shell to every document it serves: nothing outside the page's own files.
inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

WindowConfig main_window_config();

}  // namespace tolvane
