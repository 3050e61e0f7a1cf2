#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace tolvane {

struct BundleInfo {
  std::string bundle_id;
  std::string version;
};

// The identity and version in the app's Contents/Info.plist, read in this process.
[[nodiscard]] Result<BundleInfo> read_bundle_info(const std::filesystem::path& app_folder);

}  // namespace tolvane
