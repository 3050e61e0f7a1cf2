#include "install/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "install/outcome_names.h"
#include "platform/exchange.h"
#include "platform/path_text.h"
#include "platform/remove_tree.h"
#include "platform/spawn.h"
#include "platform/system_error.h"
#include "platform/tool_runner.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "trust/bundle_info.h"
#include "trust/status_names.h"
#include "trust/version.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Length of the UTF-8 sequence starting at text[i], or 1 for a byte that starts none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto scalar = decode_utf8(text, i);
  return scalar ? scalar->length : 1;
}

// Built by appending: at -O3 GCC 12 warns falsely on "." + std::string (-Wrestrict, GCC bug
// 105329, a GCC 12 regression). "." + name can come back once the build's GCC is newer than 12.
fs::path hidden_name(const fs::path& install_root, std::string_view bundle_name,
                     std::string_view mark) {
  std::string name(".");
  name.append(bundle_name).append(mark);
  return install_root / name;
}

// Whether this account could empty and delete the tree at path.
bool removable_tree(const fs::path& tree) {
  struct stat st {};
  // A link at the target goes with the install folder's rights alone.
  if (::lstat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  // remove_tree gives this account's own folders its rights first; any other folder must let
  // it list and delete what is inside.
  const auto removable = [](const fs::path& folder, const struct stat& info) {
    return info.st_uid == ::geteuid() ||
           ::faccessat(AT_FDCWD, folder.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
  };
  if (!removable(tree, st)) return false;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           tree, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!removable(it->path(), st)) return false;
  }
  return !ec;
}

}  // namespace

fs::path staging_path(const fs::path& install_root, std::string_view bundle_name) {
  return hidden_name(install_root, bundle_name, ".tolv-new");
}

fs::path backup_path(const fs::path& install_root, std::string_view bundle_name) {
  return hidden_name(install_root, bundle_name, ".tolv-old");
}

fs::path lock_path(const fs::path& install_root, std::string_view bundle_name) {
  return hidden_name(install_root, bundle_name, ".tolv-lock");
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

bool is_app_running(const fs::path& pgrep, const fs::path& target, std::chrono::seconds deadline) {
  // pgrep matches what it reads in the locale it runs in; the child's fixed UTF-8 locale makes
  // a path with letters beyond ASCII match whatever locale the program was started in.
  const auto end = run_child({.program = pgrep,
                              .args = {"-f", "--", running_pattern(target)},
                              .stdio = ChildStdio::discard,
                              .deadline = deadline});
  return end && end->exited_zero();
}

Result<TargetCheck> check_install_target(const ToolPaths& tools, const fs::path& install_root,
                                         const AppEntry& entry, std::string_view manifest_version,
                                         SameVersion same_version) {
  std::error_code ec;
  if (!fs::is_directory(install_root, ec)) {
    return fail("The install folder " + path_text(install_root) + " does not exist.");
  }
  TargetCheck answer;
  const fs::path target = install_root / entry.bundle_name;
  if (fs::exists(fs::status(target, ec)) && !ec) {
    auto info = read_bundle_info(target);
    if (!info) {
      return fail(entry.bundle_name +
                  " is in the install folder but is not a readable app. Nothing was changed.");
    }
    const std::string status = tool_status(info->version, manifest_version);
    if (status == status_name::newer_installed) {
      return fail("A newer " + entry.name + " (" + info->version +
                  ") is already installed. Nothing was changed.");
    }
    if (status == status_name::up_to_date && same_version == SameVersion::already_installed) {
      answer.already_installed = entry.name + " " + info->version + " is already installed.";
      answer.copy = InstalledCopy{info->bundle_id, info->version};
      return answer;
    }
    if (is_app_running(tools.pgrep, target, tools.deadlines.pgrep)) {
      return fail("Quit " + entry.name + " first, then try again. Nothing was changed.");
    }
    // A copy this account could not delete once swapped out would stay behind as a full
    // hidden copy, blocking every later attempt but its owner's.
    if (!removable_tree(target)) {
      return fail(entry.bundle_name + " in " + path_text(install_root) +
                  " belongs to another account, so this account could not remove the old copy. "
                  "Update " +
                  entry.name + " from that account, or remove " + entry.bundle_name +
                  " first. Nothing was changed.");
    }
    answer.copy = InstalledCopy{info->bundle_id, info->version};
  }
  // A name no other test can hold, so a folder left by a killed attempt never blocks this one.
  std::string probe =
      (install_root / (".tolv-write-test-" + std::to_string(::getpid()) + "-XXXXXX")).native();
  if (::mkdtemp(probe.data()) == nullptr) {
    return fail("This account is not allowed to write to " + path_text(install_root) +
                ". In Settings, choose \"Applications folder in my home folder\". Nothing was "
                "changed.");
  }
  (void)::rmdir(probe.c_str());
  return answer;
}

Result<void> remove_leftovers(const fs::path& staging, const fs::path& backup) {
  for (const fs::path& path : {staging, backup}) {
    const auto removed = remove_tree(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      const bool foreign = st.st_uid != ::geteuid();
      return fail("Could not remove " + path_text(path) + ", left by an earlier attempt" +
                  (foreign ? " of another account (" : " (") +
                  (removed ? system_error_text(EEXIST) : removed.error()) + "). Remove it" +
                  (foreign ? " as that account or as an administrator" : "") +
                  ", then try again. Nothing was changed.");
    }
  }
  return {};
}

void restore_interrupted_swap(const fs::path& target, const fs::path& staging,
                              const fs::path& backup) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) return;
  if (::lstat(backup.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (::lstat(staging.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Only the state the swap leaves between its renames: the old copy under the backup name and
  // the new one, checked to be the same app, under the staging name.
  const auto old_copy = read_bundle_info(backup);
  const auto new_copy = read_bundle_info(staging);
  if (!old_copy || !new_copy || old_copy->bundle_id != new_copy->bundle_id) return;
  (void)::rename(backup.c_str(), target.c_str());
}

namespace {

// Makes sure the staging name holds a real folder, not a link put there during the copy, and
// gives it the mode of the app it copies.
Result<void> settle_staging(const fs::path& app_path, const fs::path& staging) {
  struct stat source {};
  if (::stat(app_path.c_str(), &source) != 0) return fail(system_error_text(errno));
  const UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(system_error_text(errno));
  if (::fchmod(fd.get(), source.st_mode & 0777) != 0) return fail(system_error_text(errno));
  return {};
}

Placed updated(std::string_view name, std::string_view old_version, std::string_view new_version) {
  return Placed{std::string(outcome_name::updated), "Updated " + std::string(name) + " from " +
                                                        std::string(old_version) + " to " +
                                                        std::string(new_version) + "."};
}

}  // namespace

Result<Placed> place_app(const ToolPaths& tools, const fs::path& app_path, const fs::path& target,
                         const fs::path& staging, const fs::path& backup,
                         const std::optional<InstalledCopy>& copy, std::string_view name,
                         std::string_view new_version) {
  // Made here and only here: whatever already holds the name, a folder to merge into or a link
  // leading elsewhere, refuses the copy.
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return fail("Copying the app failed (" + system_error_text(errno) + "). Nothing was changed.");
  }
  if (auto r = run_tool(tools.ditto, {app_path.string(), staging.string()}, tools.deadlines.ditto);
      !r) {
    return fail("Copying the app failed (" + r.error() + "). Nothing was changed.");
  }
  if (auto r = settle_staging(app_path, staging); !r) {
    return fail("Copying the app failed (" + r.error() + "). Nothing was changed.");
  }
  // The copy is what goes into place, so it is what must verify.
  if (auto r = run_tool(tools.codesign, {"--verify", "--deep", "--strict", staging.string()},
                        tools.deadlines.codesign);
      !r) {
    return fail("The app's signature does not verify (" + r.error() + "). Refused.");
  }
  if (!copy) {
    if (::rename(staging.c_str(), target.c_str()) != 0) {
      return fail("Could not put the app in place (" + system_error_text(errno) + ").");
    }
    return Placed{std::string(outcome_name::installed),
                  "Installed " + std::string(name) + " " + std::string(new_version) + "."};
  }
  // One step, so the target holds a whole app at every instant; the old copy comes out under
  // the staging name and is removed under the backup name.
  const auto swapped = exchange_paths(staging, target);
  if (!swapped) {
    return fail("Could not replace the old app (" + swapped.error() + "). Nothing was changed.");
  }
  if (*swapped) {
    if (::rename(staging.c_str(), backup.c_str()) == 0) {
      (void)remove_tree(backup);
    } else {
      (void)remove_tree(staging);
    }
    return updated(name, copy->version, new_version);
  }
  // Only a file system that cannot swap comes here: between these two renames the target is
  // empty, and an attempt killed there is restored by the next one (restore_interrupted_swap).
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
  (void)remove_tree(backup);
  return updated(name, copy->version, new_version);
}

}  // namespace tolvane
