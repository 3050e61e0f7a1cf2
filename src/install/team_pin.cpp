#include "install/team_pin.h"

#include "platform/tool_runner.h"

namespace tolvane {

Result<std::optional<std::string>> read_signing_team(const ToolPaths& tools,
                                                     const std::filesystem::path& app) {
  auto shown = run_tool_output(tools.codesign, {"-d", "--verbose=2", app.string()},
                               tools.deadlines.codesign);
  if (!shown) return fail(shown.error());
  constexpr std::string_view kKey = "TeamIdentifier=";
  std::string_view rest = shown->err;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    // An ad-hoc signature says "not set"; only an identifier Apple could issue names a team.
    if (!is_team_id(line)) return std::optional<std::string>();
    return std::optional<std::string>(std::string(line));
  }
  return std::optional<std::string>();
}

std::string other_team_text(const std::optional<std::string>& found, std::string_view expected) {
  return "The app is signed by another developer (" +
         (found ? *found : std::string("not signed by a developer")) + ", not " +
         std::string(expected) + ").";
}

}  // namespace tolvane
