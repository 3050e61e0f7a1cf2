#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.h"

namespace tolvane {

inline constexpr std::uint64_t kSignedDocumentLimit = 65'536;

// The verified "payload" of a signed envelope, or one of the verifier's sentences.
[[nodiscard]] Result<nlohmann::json> verify_signed_document(std::string_view document,
                                                            std::string_view key);

}  // namespace tolvane
