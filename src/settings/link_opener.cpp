#include "settings/link_opener.h"

#include <spawn.h>

#include <cerrno>
#include <thread>

#include "platform/address_rule.h"
#include "platform/spawn.h"
#include "platform/system_error.h"

extern char** environ;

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
  std::string program_arg = program.string();
  std::string url_arg = argument;
  char* argv[] = {program_arg.data(), url_arg.data(), nullptr};
  // The browser starts with default signal handling, not with what a worker thread blocks.
  CleanSignalAttributes attributes;
  if (!attributes.ok()) return fail(system_error_text(ENOMEM));
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), argv, environ);
  if (rc != 0) return fail(system_error_text(rc));
  // posix_spawn reports a failed start directly; a detached waiter reaps the child so no zombie
  // is left, without the caller waiting or a process-wide SIGCHLD handler.
  try {
    std::thread([pid] { wait_for_child(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs and is reaped when we exit.
  }
  return {};
}

Result<void> open_link(const std::string& url, const std::filesystem::path& opener,
                       const Launcher& launch) {
  if (auto checked = check_link(url); !checked) return checked;
  return launch(opener, url);
}

}  // namespace tolvane
