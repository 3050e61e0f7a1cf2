#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

std::optional<VersionTriple> parse_version(std::string_view text);
// The status word (status_names.h) of an installed version against the one offered.
std::string tool_status(const std::optional<std::string>& installed, std::string_view latest);

}  // namespace tolvane
