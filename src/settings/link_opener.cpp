#include "settings/link_opener.h"

#include <cerrno>

#include "platform/address_rule.h"
#include "platform/spawn.h"
#include "platform/system_error.h"

namespace tolvane {
namespace {

constexpr std::string_view kScheme = "https://";

bool host_allowed(std::string host) {
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view domain : allowed_link_domains) {
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<void> check_link(std::string_view url) {
  if (!is_plain_https_address(url)) return fail("That is not a plain https address.");
  const std::string_view rest = url.substr(kScheme.size());
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (!host_allowed(std::string(host)))
    return fail("That address is not one of the Tolvane sites.");
  return {};
}

Result<void> launch_detached(const std::filesystem::path& program, const std::string& argument) {
  const int e = start_child({.program = program,
                             .args = {argument},
                             .stdio = ChildStdio::inherit,
                             .environment = ChildEnvironment::desktop});
  if (e != 0) return fail(system_error_text(e));
  return {};
}

Result<void> open_link(const std::string& url, const std::filesystem::path& opener,
                       const Launcher& launch) {
  if (auto checked = check_link(url); !checked) return checked;
  return launch(opener, url);
}

}  // namespace tolvane
