#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

// Bytes that are not valid UTF-8 become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path as text for the person or the page.
std::string path_text(const std::filesystem::path& path);

}  // namespace tolvane
