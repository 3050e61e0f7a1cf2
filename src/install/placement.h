#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/tool_paths.h"
#include "trust/tool_list.h"

namespace tolvane {

// What the attempt knows of the copy already at the target.
struct InstalledCopy {
  std::string bundle_id;
  std::string version;
};

// The answer of the checks before the download when nothing refused.
struct TargetCheck {
  // Set when the copy in place already has the manifest's version: the attempt ends as a
  // success with this message and downloads nothing.
  std::optional<std::string> already_installed;
  std::optional<InstalledCopy> copy;
};

struct Placed {
  std::string outcome;  // outcome_name::installed or outcome_name::updated
  std::string message;
};

// The install folder's temporary names for one app.
std::filesystem::path staging_path(const std::filesystem::path& install_root,
                                   std::string_view bundle_name);
std::filesystem::path backup_path(const std::filesystem::path& install_root,
                                  std::string_view bundle_name);
// The lock of the target, beside it, so every account that may write the install folder
// takes the same one.
std::filesystem::path lock_path(const std::filesystem::path& install_root,
                                std::string_view bundle_name);

// What a copy in place that already has the manifest's version means for an attempt.
enum class SameVersion {
  already_installed,  // nothing to do: the attempt ends as a success
  reinstall,          // replace it with the signed release, through every check
};

[[nodiscard]] Result<TargetCheck> check_install_target(
    const ToolPaths& tools, const std::filesystem::path& install_root, const AppEntry& entry,
    std::string_view manifest_version, SameVersion same_version = SameVersion::already_installed);

// The pgrep pattern for a copy's executables: target + "/Contents/MacOS/", every character
// but ASCII letters, digits, blank and "/" escaped with a backslash.
std::string running_pattern(const std::filesystem::path& target);
bool is_app_running(const std::filesystem::path& pgrep, const std::filesystem::path& target,
                    std::chrono::seconds deadline);

// Deletes both names, read-only folders inside included; a name that still exists afterwards
// refuses the attempt, since the swap could not use it.
[[nodiscard]] Result<void> remove_leftovers(const std::filesystem::path& staging,
                                            const std::filesystem::path& backup);

// Puts a copy back that an attempt killed between its two renames left only under the backup
// name, so that it is judged as the copy in place instead of being deleted as a leftover.
// Only that state is restored: the target missing, a readable app under the backup name and
// a readable app with the same bundle identifier under the staging name; anything else is
// left to remove_leftovers.
void restore_interrupted_swap(const std::filesystem::path& target,
                              const std::filesystem::path& staging,
                              const std::filesystem::path& backup);

[[nodiscard]] Result<Placed> place_app(const ToolPaths& tools,
                                       const std::filesystem::path& app_path,
                                       const std::filesystem::path& target,
                                       const std::filesystem::path& staging,
                                       const std::filesystem::path& backup,
                                       const std::optional<InstalledCopy>& copy,
                                       std::string_view name, std::string_view new_version);

}  // namespace tolvane
