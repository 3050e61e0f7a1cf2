#include "core/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/product.h"

namespace tolvane {
namespace {

std::optional<std::string> account_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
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

std::filesystem::path data_dir_for(const std::optional<std::string>& home_variable,
                                   const std::optional<std::string>& account) {
  std::filesystem::path home;
  if (home_variable && !home_variable->empty()) {
    home = *home_variable;
  } else if (account && !account->empty()) {
    home = *account;
  } else {
    return ".";
  }
  return home / "Library" / "Application Support" / std::string(kBundleId);
}

std::filesystem::path resolve_data_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return data_dir_for(std::string(home), std::nullopt);
  return data_dir_for(std::nullopt, account_home());
}

}  // namespace tolvane
