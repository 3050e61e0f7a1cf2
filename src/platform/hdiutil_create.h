#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tolvane {

// How often a busy hdiutil create is tried, and how long to wait between tries.
struct BusyRetry {
  int attempts = 5;
  std::chrono::milliseconds pause{2000};
};

// Runs `hdiutil create …` (args from "create" on) to make `image`, trying again while it fails
// with "Resource busy": GitHub's macOS images are known to answer that now and then while
// another image is attached or scanned. Any other failure, or the last busy one, is the tool
// runner's error. A try that failed may leave part of an image behind; it is removed before the
// next one.
[[nodiscard]] Result<std::string> create_disk_image(const std::filesystem::path& hdiutil,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& image,
                                                    BusyRetry retry = {});

}  // namespace tolvane
