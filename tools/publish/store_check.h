#pragma once

#include <ostream>
#include <string>

#include "platform/tool_paths.h"
#include "trust/store_config.h"

namespace tolvane::publish {

struct StoreCheckOptions {
  StoreSettings settings;
  std::string channel = "stable";
  // The signing team a client build pins; empty: any developer.
  std::string team_id = {};
  // Off: the signed documents alone, no package is downloaded.
  bool download = true;
  ToolPaths tools;
};

// Runs what a client runs against a live store: the tool-list load, each tool's details and,
// for each enabled tool, the install's download, size, SHA-256, image and app checks (nothing
// is installed). Reports one line per tool: its release, or every sentence a client would show.
// Answers true when no tool would be refused.
bool check_store(const StoreCheckOptions& options, std::ostream& out);

}  // namespace tolvane::publish
