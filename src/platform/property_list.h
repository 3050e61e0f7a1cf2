#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tolvane {

// Reads bytes as a property list (XML or binary) with the system's own reader where there is
// one, and answers, for each key in order, the root dictionary's value under that key when it
// is a string. Values of other kinds, dates and data among them, are passed over, never
// refused. A root that is not a dictionary holds no key. Bytes that are not a property list
// answer "is not a property list".
[[nodiscard]] Result<std::vector<std::optional<std::string>>> property_list_strings(
    std::string_view bytes, std::span<const std::string_view> keys);

}  // namespace tolvane
