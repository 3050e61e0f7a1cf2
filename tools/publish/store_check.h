#pragma once

#include <ostream>
#include <string>

#include "platform/result.h"
#include "platform/tool_paths.h"
#include "trust/release.h"
#include "trust/store_config.h"

namespace tolvane::publish {

struct StoreCheckOptions {
  StoreSettings settings = {};
  std::string channel = "stable";
  // The signing team a client build pins; empty: any developer.
  std::string team_id = {};
  // Off: the signed documents alone, no package is downloaded.
  bool download = true;
  ToolPaths tools = {};
};

// The install's own steps for one tool's package, in its order, up to the copy into place:
// download, size, SHA-256, mount, the one app and the app's checks. Answers what the tool's
// line adds to its release (the team its image was sealed by), or the client's sentence.
[[nodiscard]] Result<std::string> check_tool_package(const StoreCheckOptions& options,
                                                     const StoreConfig& config,
                                                     const AppEntry& entry, const Release& release);

// "{version}  {file}, {size} bytes, {url}"
std::string release_line(const Release& release);

// Runs what a client runs against a live store: the tool-list load, each tool's details and,
// for each enabled tool, the install's download, size, SHA-256, image and app checks (nothing
// is installed). Reports one line per tool: its release, or every sentence a client would show.
// Answers true when no tool would be refused.
bool check_store(const StoreCheckOptions& options, std::ostream& out);

}  // namespace tolvane::publish
