#pragma once

#include <string_view>

namespace tolvane {

// PEM text of the public root authorities carried by the program.
std::string_view public_roots_pem();
// PEM text of the build's extra trusted root (a private or local store), or empty.
std::string_view extra_root_pem();

}  // namespace tolvane
