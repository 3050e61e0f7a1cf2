#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Standard base64 with padding. The decoder refuses any text but one encoding's, so that two
// texts never decode alike.
std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text);
std::string encode_base64(std::span<const unsigned char> bytes);

}  // namespace tolvane
