#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's content, read in blocks; the error is the system error.
[[nodiscard]] std::expected<std::string, int> sha256_hex_of_file(const std::filesystem::path& file);

}  // namespace tolvane
