#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// One well-formed UTF-8 sequence: its scalar value and how many bytes it takes.
struct Utf8Scalar {
  char32_t value;
  std::size_t length;
};

// Decodes the sequence that starts at text[at]; nothing for a malformed one (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate, a value past U+10FFFF).
std::optional<Utf8Scalar> decode_utf8(std::string_view text, std::size_t at);

// Each byte that starts no well-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tolvane
