#include "platform/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tolvane {
namespace {

std::optional<std::string> account_home() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_folder_for(
    const std::optional<std::string>& home_variable, const std::optional<std::string>& account) {
  if (home_variable && !home_variable->empty()) return std::filesystem::path(*home_variable);
  if (account && !account->empty()) return std::filesystem::path(*account);
  return std::nullopt;
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home_folder_for(std::string(home), std::nullopt);
  return home_folder_for(std::nullopt, account_home());
}

}  // namespace tolvane
