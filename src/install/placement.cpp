#include "install/placement.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/path_text.h"
#include "platform/spawn.h"
#include "platform/system_error.h"
#include "platform/tool_runner.h"
#include "trust/status.h"

extern char** environ;

namespace tolvane {

namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Length of the UTF-8 sequence starting at text[i], or 1 for a byte that starts none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t n = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  if (n == 1 || i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 1;
  }
  return n;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict, its bug 105329) on "." + string.
fs::path hidden_name(const fs::path& install_root, std::string_view bundle_name,
                     std::string_view mark) {
  std::string name(".");
  name.append(bundle_name).append(mark);
  return install_root / name;
}

}  // namespace

fs::path staging_path(const fs::path& install_root, std::string_view bundle_name) {
  return hidden_name(install_root, bundle_name, ".tolv-new");
}

fs::path backup_path(const fs::path& install_root, std::string_view bundle_name) {
  return hidden_name(install_root, bundle_name, ".tolv-old");
}

std::string running_pattern(const fs::path& target) {
  const std::string text = target.native() + "/Contents/MacOS/";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_ascii_alnum(c) || c == ' ' || c == '/') {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    const std::size_t n = sequence_length(text, i);
    out.push_back('\\');
    out.append(text, i, n);
    i += n;
  }
  return out;
}

bool is_app_running(const fs::path& pgrep, const fs::path& target) {
  SpawnFileActions actions;
  CleanSignalAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return false;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0) != 0) {
      return false;
    }
  }
  std::string program = pgrep.native();
  std::string f = "-f", dashes = "--", pattern = running_pattern(target);
  char* argv[] = {program.data(), f.data(), dashes.data(), pattern.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ) != 0) {
    return false;
  }
  const int status = wait_for_child(pid);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<TargetCheck> check_install_target(const ToolPaths& tools, const fs::path& install_root,
                                         const AppEntry& entry, std::string_view manifest_version) {
  std::error_code ec;
  if (!fs::is_directory(install_root, ec)) {
    return fail("The install folder " + path_text(install_root) + " does not exist.");
  }
  TargetCheck answer;
  const fs::path target = install_root / entry.bundle_name;
  if (fs::exists(fs::status(target, ec)) && !ec) {
    auto info = read_bundle_info(tools, target);
    if (!info) {
      return fail(entry.bundle_name +
                  " is in the install folder but is not a readable app. Nothing was changed.");
    }
    const std::string status = tool_status(info->version, manifest_version);
    if (status == "newer_installed") {
      return fail("A newer " + entry.name + " (" + info->version +
                  ") is already installed. Nothing was changed.");
    }
    if (status == "up_to_date") {
      answer.already_installed = entry.name + " " + info->version + " is already installed.";
      answer.copy = InstalledCopy{info->bundle_id, info->version};
      return answer;
    }
    if (is_app_running(tools.pgrep, target)) {
      return fail("Quit " + entry.name + " first, then try again. Nothing was changed.");
    }
    answer.copy = InstalledCopy{info->bundle_id, info->version};
  }
  const fs::path probe = install_root / (".tolv-write-test-" + std::to_string(::getpid()));
  if (::mkdir(probe.c_str(), 0777) != 0) {
    return fail("This account is not allowed to write to " + path_text(install_root) +
                ". In Settings, choose \"Applications folder in my home folder\". Nothing was "
                "changed.");
  }
  (void)::rmdir(probe.c_str());
  return answer;
}

void remove_leftovers(const fs::path& staging, const fs::path& backup) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::remove_all(backup, ec);
}

void restore_interrupted_swap(const fs::path& target, const fs::path& backup) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) return;
  if (::lstat(backup.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  (void)::rename(backup.c_str(), target.c_str());
}

Result<Placed> place_app(const ToolPaths& tools, const fs::path& app_path, const fs::path& target,
                         const fs::path& staging, const fs::path& backup,
                         const std::optional<InstalledCopy>& copy, std::string_view name,
                         std::string_view new_version) {
  if (auto r = run_tool(tools.ditto, {app_path.string(), staging.string()}); !r) {
    return fail("Copying the app failed (" + r.error() + "). Nothing was changed.");
  }
  if (!copy) {
    if (::rename(staging.c_str(), target.c_str()) != 0) {
      return fail("Could not put the app in place (" + system_error_text(errno) + ").");
    }
    return Placed{"installed",
                  "Installed " + std::string(name) + " " + std::string(new_version) + "."};
  }
  if (::rename(target.c_str(), backup.c_str()) != 0) {
    return fail("Could not replace the old app (" + system_error_text(errno) +
                "). Nothing was changed.");
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    const int failed = errno;
    const std::string why = system_error_text(failed);
    if (::rename(backup.c_str(), target.c_str()) != 0) {
      // The old copy is kept under the backup name; the next attempt puts it back first.
      return fail("Could not put the new app in place (" + why + "). The old one is kept as " +
                  path_text(backup) + ".");
    }
    return fail("Could not put the new app in place (" + why + "). The old one was restored.");
  }
  std::error_code ec;
  fs::remove_all(backup, ec);
  return Placed{"updated", "Updated " + std::string(name) + " from " + copy->version + " to " +
                               std::string(new_version) + "."};
}

}  // namespace tolvane
