#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/event_sink.h"
#include "install/install_result.h"
#include "install/placement.h"
#include "platform/result.h"
#include "platform/tool_paths.h"
#include "trust/store_config.h"

namespace tolvane {

// What an install run is handed; tests replace each piece.
struct InstallContext {
  std::filesystem::path data_dir;
  // Where the "user" install folder lives (platform/home_folder.h).
  std::optional<std::filesystem::path> home;
  StoreFactory store;
  ToolPaths tools;
  EventSink& events;
  // The build's pinned signing team; empty: any developer.
  std::string team_id = {};
  // A copy that already has the manifest's version: "already installed", or replaced.
  SameVersion same_version = SameVersion::already_installed;
  // How long an attempt waits for another install of the same app before it gives up.
  std::chrono::milliseconds lock_wait = std::chrono::minutes(10);
};

[[nodiscard]] Result<std::vector<InstallResult>> run_install(const InstallContext& context,
                                                             const std::vector<std::string>& ids);

}  // namespace tolvane
