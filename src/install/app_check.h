#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tool_paths.h"
#include "trust/bundle_info.h"

namespace tolvane {

// What an app is held to. A check leaves out what it is not given: verify has no manifest
// version to refuse against, and no copy in place to compare with.
struct AppExpectations {
  // The folder name the signed list gives the app.
  std::optional<std::string> bundle_name = std::nullopt;
  // The signed manifest's version; the app's version up to its first "-" must equal it.
  std::optional<std::string> version = std::nullopt;
  // The bundle identifier of the copy already in the install folder.
  std::optional<std::string> installed_bundle_id = std::nullopt;
  // The pinned signing team; empty: any developer.
  std::string team_id = {};
};

enum class AppFault {
  wrong_name,
  unreadable,
  other_version,
  different_app,
  signature,
  other_team,
  not_accepted,
};

// Why an app was refused. `finding` says what was found, as one sentence; `sentence` is what
// an install answers: the finding with its conclusion ("Refused." or "Nothing was changed.").
struct AppRefusal {
  AppFault fault;
  // The reader's or the tool's own error text, where one caused the refusal.
  std::string cause;
  std::string finding;
  std::string sentence;
};

// The part of an app's version that a manifest names: up to its first "-" (all of it without).
std::string_view release_version_of(std::string_view app_version);

// Name, bundle information, version, identity against the copy in place, code signature, the
// signing team when one is pinned, and the system's assessment, in that order; the first
// failure ends it. Answers the app's bundle information.
[[nodiscard]] std::expected<BundleInfo, AppRefusal> check_app(const ToolPaths& tools,
                                                              const std::filesystem::path& app,
                                                              const AppExpectations& expected);

}  // namespace tolvane
