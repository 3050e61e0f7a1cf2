#include "platform/address_rule.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace tolvane {
namespace {

constexpr std::size_t kMaxAddressBytes = 4096;

}  // namespace

Result<void> is_plain_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  const auto refused = [] { return fail(std::string(kNotPlainAddress)); };
  if (url.size() < 8 || url.size() > kMaxAddressBytes || !url.starts_with(kScheme)) {
    return refused();
  }
  // A control character would be checked here but cut or reinterpreted on the way to the
  // network (a NUL ends the address handed to the client).
  const auto is_control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  if (std::any_of(url.begin(), url.end(), is_control)) return refused();
  const std::string_view rest = url.substr(kScheme.size());
  if (rest.find_first_of("?#@ \\") != std::string_view::npos) return refused();
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty() || host.front() == ':' || host.front() == '.') return refused();
  return {};
}

}  // namespace tolvane
