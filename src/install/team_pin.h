#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/team_id.h"
#include "platform/tool_paths.h"

namespace tolvane {

// The Apple team that signed the app, as `codesign -d --verbose=2` reports it on standard
// error; none for an ad-hoc signature. Fails with the tool error when codesign cannot tell.
[[nodiscard]] Result<std::optional<std::string>> read_signing_team(
    const ToolPaths& tools, const std::filesystem::path& app);

// "The app is signed by another developer ({found}, not {expected})."
std::string other_team_text(const std::optional<std::string>& found, std::string_view expected);

}  // namespace tolvane
