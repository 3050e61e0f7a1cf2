#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/tool_paths.h"
#include "trust/store_config.h"

namespace tolvane {

// What a check of the installed copies is handed; tests replace each piece.
struct VerifyContext {
  std::filesystem::path data_dir;
  // Where the "user" install folder lives (platform/home_folder.h).
  std::optional<std::filesystem::path> home;
  StoreFactory store;
  ToolPaths tools;
  // The pinned signing team; empty: any developer.
  std::string team_id = {};
};

// One tool's verdict: "ok", "outdated", "newer", "modified", "rejected", "other_team",
// "not_installed" or "unavailable", with a sentence that says why.
struct ToolVerdict {
  std::string id;
  std::string verdict;
  std::string detail;
};

// The verdicts that mean an installed copy must not be trusted as it is.
bool is_problem(const ToolVerdict& verdict);

// Re-checks every installed tool of the signed list (or the named ids, in their order) against
// the list, its manifest and the system's signature and assessment checks. Reads only: it
// changes no file, folder or setting. Fails only when the signed list cannot be had.
[[nodiscard]] Result<std::vector<ToolVerdict>> verify_installed(
    const VerifyContext& context, const std::vector<std::string>& ids);

}  // namespace tolvane
