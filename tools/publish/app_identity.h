#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "documents.h"
#include "platform/result.h"
#include "platform/tool_paths.h"
#include "trust/bundle_info.h"

namespace tolvane::publish {

// An app folder as a client will read it: a folder named *.app whose Info.plist, read the way
// the app reads it, holds CFBundleIdentifier and a CFBundleShortVersionString that is
// MAJOR.MINOR.PATCH (a suffix after "-" allowed, as the install allows it). Anything else is
// refused here, before it is sealed, imaged or listed.
[[nodiscard]] Result<BundleInfo> read_app_identity(const std::filesystem::path& app);

// The bundle information of the one app in a disk image, mounted as the install mounts it.
[[nodiscard]] Result<BundleInfo> read_image_app(const ToolPaths& tools,
                                                const std::filesystem::path& image);

// Refuses a manifest of `version` whose macOS packages hold an app of another version: the
// install would refuse each of them after the download.
[[nodiscard]] Result<void> check_package_versions(const ToolPaths& tools,
                                                  const std::vector<PackagePlan>& packages,
                                                  std::string_view version);

// Refuses to replace a file that exists unless the publisher said so: a package or manifest
// written over in place breaks every client until the documents naming it are signed again.
[[nodiscard]] Result<void> refuse_existing(const std::filesystem::path& file, bool force);

}  // namespace tolvane::publish
