#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tolvane {

inline constexpr std::uint64_t kSignedDocumentLimit = 65'536;

// The exact bytes a signature covers.
std::string canonical_json(const nlohmann::json& value);
std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text);
std::string encode_base64(std::span<const unsigned char> bytes);

// The verified "payload" of a signed envelope, or one of the verifier's sentences.
[[nodiscard]] Result<nlohmann::json> verify_signed_document(std::string_view document,
                                                            std::string_view key);

}  // namespace tolvane
