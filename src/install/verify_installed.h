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
// "not_installed", "not_listed" or "unavailable", with a sentence that says why.
struct ToolVerdict {
  std::string id;
  std::string verdict;
  std::string detail;
};

// The verdicts that mean an installed copy must not be trusted as it is, or that a named tool
// is not one the signed list carries.
bool is_problem(const ToolVerdict& verdict);

// Re-checks every installed tool of the signed list (or the named ids, in their order) against
// the list, its manifest and the system's signature and assessment checks. It changes no
// tool, setting or install folder; it keeps the list it checked (install/kept_list.h). When
// the store cannot be reached or read, the tools of the kept list get the local checks and,
// passing them, the verdict "unavailable" with the store's reason. Fails only when neither
// the store nor a kept list gives a signed list.
[[nodiscard]] Result<std::vector<ToolVerdict>> verify_installed(
    const VerifyContext& context, const std::vector<std::string>& ids);

}  // namespace tolvane
