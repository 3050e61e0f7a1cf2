#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvane {

// Creates the file or truncates and rewrites it in place (mode 0666 less the umask); the error
// is the system error text.
[[nodiscard]] Result<void> write_text_file(const std::filesystem::path& file,
                                           std::string_view text);

// The whole regular file, or the system error text (a folder, a pipe or a device fails).
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& file);

}  // namespace tolvane
