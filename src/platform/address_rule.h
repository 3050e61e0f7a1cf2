#pragma once

#include <string_view>

#include "platform/result.h"

namespace tolvane {

// The refusal of an address that breaks the rule below, wherever a signed document names one.
inline constexpr std::string_view kNotPlainAddress =
    "An address in the signed list is not a plain https address. Refused.";

// The plain https address rule applied to every address fetched or opened: https, a host, no
// user part, query, fragment, space or backslash, and at most 4096 bytes.
[[nodiscard]] Result<void> is_plain_https_address(std::string_view url);

}  // namespace tolvane
