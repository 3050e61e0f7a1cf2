#include "app_identity.h"

#include <system_error>

#include "files.h"
#include "install/app_check.h"
#include "install/disk_image.h"
#include "sentences.h"
#include "trust/version.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

Result<BundleInfo> read_app_identity(const fs::path& app) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(app, ec))) {
    return fail("The app folder " + quote_path(app) + " does not exist.");
  }
  const std::string name = app.filename().string();
  if (name.size() <= 4 || !name.ends_with(".app")) {
    return fail("The app folder's name must end in .app, not " + quote_path(app.filename()) + ".");
  }
  if (!fs::is_regular_file(app / "Contents/Info.plist", ec)) {
    return fail("The app folder " + quote_path(app) + " has no Contents/Info.plist.");
  }
  auto info = read_bundle_info(app);
  if (!info) {
    return fail("The app " + quote_path(app) + " is unreadable as Tolvane reads it (" +
                info.error() + "); clients would refuse it.");
  }
  if (!parse_version(release_version_of(info->version))) {
    return fail("The app " + quote_path(app) + " has the version \"" + info->version +
                "\", not MAJOR.MINOR.PATCH; clients would refuse it.");
  }
  return info;
}

Result<BundleInfo> read_image_app(const ToolPaths& tools, const fs::path& image) {
  const ScratchFolder folder(fs::temp_directory_path() / "tolvane-image-");
  if (folder.path().empty()) return fail(kNoScratchFolder);
  const auto refused = [&](const std::string& why) {
    return fail("The package " + quote_path(image) + " cannot be used: " + why);
  };
  auto mount = mount_package(tools, image, folder.path() / "mnt");
  if (!mount) return refused(mount.error());
  auto app = find_single_app(mount->mount_point());
  if (!app) return refused(app.error());
  auto info = read_bundle_info(*app);
  if (!info) {
    return refused("The app inside the package is unreadable (" + info.error() + "). Refused.");
  }
  return info;
}

Result<void> check_package_versions(const ToolPaths& tools,
                                    const std::vector<PackagePlan>& packages,
                                    std::string_view version) {
  for (const auto& package : packages) {
    if (package.platform != "macos") continue;
    auto info = read_image_app(tools, package.file);
    if (!info) return fail(info.error());
    if (release_version_of(info->version) != version) {
      return fail("The app in " + quote_path(package.file) + " is version " + info->version +
                  ", not the " + std::string(version) +
                  " given with --version; clients would refuse it.");
    }
  }
  return {};
}

Result<void> refuse_existing(const fs::path& file, bool force) {
  std::error_code ec;
  if (force || !fs::exists(fs::symlink_status(file, ec))) return {};
  return fail(quote_path(file) + " already exists; it was left as it was (--force replaces it).");
}

}  // namespace tolvane::publish
