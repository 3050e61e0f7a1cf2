#include "trust/version.h"

#include <charconv>
#include <system_error>
#include <vector>

#include "trust/status_names.h"

namespace tolvane {

namespace {

std::optional<std::uint64_t> parse_version_part(std::string_view part) {
  // A part longer than one character may not begin with a zero.
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::string_view before_first_dash(std::string_view text) {
  return text.substr(0, text.find('-'));
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    const auto number = parse_version_part(part);
    if (!number || numbers.size() == 3) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.size() != 3) return std::nullopt;
  return VersionTriple{numbers[0], numbers[1], numbers[2]};
}

std::string tool_status(const std::optional<std::string>& installed, std::string_view latest) {
  if (!installed) return std::string(status_name::not_installed);
  const auto have = parse_version(before_first_dash(*installed));
  const auto offered = parse_version(before_first_dash(latest));
  if (!have || !offered) return std::string(status_name::update_available);
  if (*have == *offered) return std::string(status_name::up_to_date);
  return std::string(*have < *offered ? status_name::update_available
                                      : status_name::newer_installed);
}

}  // namespace tolvane
