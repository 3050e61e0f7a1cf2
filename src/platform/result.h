#pragma once

#include <expected>
#include <string>

namespace tolvane {

// Errors travel as values: the error is the finished sentence the person will read.
// libstdc++ 12 has std::expected but not its monadic members, so callers branch.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tolvane
