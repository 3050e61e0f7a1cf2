#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/tool_paths.h"
#include "trust/bundle_info.h"
#include "trust/tool_list.h"

namespace tolvane {

// Owns one mounted image. Releasing it detaches the image (forcing the detach when the plain
// one fails) and removes the mount point folder; this happens exactly once, on release() or
// on destruction, and every error of it is ignored.
class MountGuard {
 public:
  MountGuard(std::filesystem::path hdiutil, std::chrono::seconds deadline,
             std::filesystem::path mount_point);
  MountGuard(MountGuard&& other) noexcept;
  MountGuard& operator=(MountGuard&& other) noexcept;
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;
  ~MountGuard();

  void release();
  const std::filesystem::path& mount_point() const { return mount_point_; }

 private:
  std::filesystem::path hdiutil_;
  std::chrono::seconds deadline_{};
  std::filesystem::path mount_point_;
  bool mounted_ = false;
};

// Detaches an image that an attempt killed while it was mounted left at the mount point, and
// removes the folder; a mount point that is missing or empty is left alone.
void release_stale_mount(const ToolPaths& tools, const std::filesystem::path& mount_point);

// Creates the mount point and attaches the package read-only there.
[[nodiscard]] Result<MountGuard> mount_package(const ToolPaths& tools,
                                               const std::filesystem::path& package_file,
                                               const std::filesystem::path& mount_point);

// The one app at the top of the mounted image.
[[nodiscard]] Result<std::filesystem::path> find_single_app(
    const std::filesystem::path& mount_point);

// Name, bundle information, version, identity against the copy in place, code signature, the
// signing team when one is pinned (`team_id` not empty) and notarisation, in that order.
// Answers the app's bundle information.
[[nodiscard]] Result<BundleInfo> check_package_app(
    const ToolPaths& tools, const std::filesystem::path& app_path, const AppEntry& entry,
    std::string_view manifest_version, const std::optional<std::string>& installed_bundle_id,
    std::string_view team_id = {});

}  // namespace tolvane
