#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

// A path as text for the person or the page.
std::string path_text(const std::filesystem::path& path);

}  // namespace tolvane
