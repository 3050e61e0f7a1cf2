#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/team_id.h"
#include "platform/tool_paths.h"

namespace tolvane {

// Whether the app is signed by the pinned team, as codesign decides it: it evaluates a
// requirement that Apple's anchor issued the leaf certificate to that team, so nothing the app
// writes about itself can pass for the team.
struct TeamPinCheck {
  bool held = false;
  // When it does not hold: the team `codesign -d --verbose=2` names, only to say so in the
  // refusal; none for an ad-hoc signature.
  std::optional<std::string> found;
};
// Fails with the tool error when codesign cannot tell.
[[nodiscard]] Result<TeamPinCheck> check_team_pin(const ToolPaths& tools,
                                                  const std::filesystem::path& app,
                                                  std::string_view team_id);

// The requirement text codesign evaluates for the team: `=anchor apple generic and certificate
// leaf[subject.OU] = "TEAM"`.
std::string team_requirement(std::string_view team_id);

// The Apple team that signed the app, as `codesign -d --verbose=2` reports it on standard
// error; none for an ad-hoc signature. Text for people only: the app's own names come before
// it in that report. Fails with the tool error when codesign cannot tell.
[[nodiscard]] Result<std::optional<std::string>> read_signing_team(
    const ToolPaths& tools, const std::filesystem::path& app);

// "The app is signed by another developer ({found}, not {expected})."
std::string other_team_text(const std::optional<std::string>& found, std::string_view expected);

}  // namespace tolvane
