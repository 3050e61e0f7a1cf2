#include "install/disk_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

#include "install/app_check.h"
#include "platform/system_error.h"
#include "platform/tool_runner.h"

namespace tolvane {

namespace fs = std::filesystem;

MountGuard::MountGuard(fs::path hdiutil, std::chrono::seconds deadline, fs::path mount_point)
    : hdiutil_(std::move(hdiutil)),
      deadline_(deadline),
      mount_point_(std::move(mount_point)),
      mounted_(true) {}

MountGuard::MountGuard(MountGuard&& other) noexcept
    : hdiutil_(std::move(other.hdiutil_)),
      deadline_(other.deadline_),
      mount_point_(std::move(other.mount_point_)),
      mounted_(std::exchange(other.mounted_, false)) {}

MountGuard& MountGuard::operator=(MountGuard&& other) noexcept {
  if (this != &other) {
    release();
    hdiutil_ = std::move(other.hdiutil_);
    deadline_ = other.deadline_;
    mount_point_ = std::move(other.mount_point_);
    mounted_ = std::exchange(other.mounted_, false);
  }
  return *this;
}

MountGuard::~MountGuard() {
  release();
}

void MountGuard::release() {
  if (!mounted_) return;
  mounted_ = false;
  // A file of the image still open keeps the plain detach from working; the forced one does.
  if (!run_tool(hdiutil_, {"detach", "-quiet", mount_point_.string()}, deadline_)) {
    (void)run_tool(hdiutil_, {"detach", "-force", "-quiet", mount_point_.string()}, deadline_);
  }
  (void)::rmdir(mount_point_.c_str());
}

void release_stale_mount(const ToolPaths& tools, const fs::path& mount_point) {
  // Only our own attempts mount here, so whatever is attached is a leftover of ours.
  std::error_code ec;
  if (fs::is_empty(mount_point, ec) || ec) return;
  (void)run_tool(tools.hdiutil, {"detach", "-force", "-quiet", mount_point.string()},
                 tools.deadlines.hdiutil);
  (void)::rmdir(mount_point.c_str());
}

Result<MountGuard> mount_package(const ToolPaths& tools, const fs::path& package_file,
                                 const fs::path& mount_point) {
  release_stale_mount(tools, mount_point);
  std::error_code ec;
  fs::create_directories(mount_point, ec);
  if (ec) return fail(system_error_text(ec));
  auto attached = run_tool(tools.hdiutil,
                           {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen",
                            "-quiet", "-mountpoint", mount_point.string(), package_file.string()},
                           tools.deadlines.hdiutil);
  if (!attached) return fail("The package could not be opened (" + attached.error() + ").");
  return MountGuard(tools.hdiutil, tools.deadlines.hdiutil, mount_point);
}

Result<fs::path> find_single_app(const fs::path& mount_point) {
  std::error_code ec;
  fs::directory_iterator it(mount_point, ec);
  if (ec) return fail(system_error_text(ec));
  std::vector<fs::path> apps;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    constexpr std::string_view kSuffix = ".app";
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    // Decided without following links: a link named like an app leads outside the image or
    // nowhere, and neither may be checked or copied as the app.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) apps.push_back(it->path());
  }
  if (ec) return fail(system_error_text(ec));
  if (apps.size() != 1) {
    return fail("The package must contain exactly one app; it has " + std::to_string(apps.size()) +
                ". Refused.");
  }
  return apps.front();
}

Result<BundleInfo> check_package_app(const ToolPaths& tools, const fs::path& app_path,
                                     const AppEntry& entry, std::string_view manifest_version,
                                     const std::optional<std::string>& installed_bundle_id,
                                     std::string_view team_id) {
  auto info = check_app(tools, app_path,
                        AppExpectations{entry.bundle_name, std::string(manifest_version),
                                        installed_bundle_id, std::string(team_id)});
  if (!info) return fail(info.error().sentence);
  return std::move(*info);
}

}  // namespace tolvane
