#include "install/team_pin.h"

#include "platform/tool_runner.h"

namespace tolvane {

namespace {

// codesign's exit status for code that verifies but does not satisfy the given requirement.
constexpr int kRequirementNotMet = 3;

}  // namespace

std::string team_requirement(std::string_view team_id) {
  return "=anchor apple generic and certificate leaf[subject.OU] = \"" + std::string(team_id) +
         "\"";
}

Result<TeamPinCheck> check_team_pin(const ToolPaths& tools, const std::filesystem::path& app,
                                    std::string_view team_id) {
  // Only an identifier Apple could issue goes into the requirement's text.
  if (!is_team_id(team_id)) return fail("The pinned team is not an Apple team identifier.");
  auto verified = run_tool_exit(
      tools.codesign,
      {"--verify", "--deep", "--strict", "-R", team_requirement(team_id), app.string()},
      tools.deadlines.codesign);
  if (!verified) return fail(verified.error());
  if (verified->status == 0) return TeamPinCheck{.held = true, .found = std::nullopt};
  if (verified->status != kRequirementNotMet) {
    return fail(tool_failure_text(tools.codesign, *verified));
  }
  auto team = read_signing_team(tools, app);
  if (!team) return fail(team.error());
  // The display contradicting the requirement names no team worth repeating.
  if (*team == team_id) team->reset();
  return TeamPinCheck{.held = false, .found = std::move(*team)};
}

Result<std::optional<std::string>> read_signing_team(const ToolPaths& tools,
                                                     const std::filesystem::path& app) {
  auto shown = run_tool_output(tools.codesign, {"-d", "--verbose=2", app.string()},
                               tools.deadlines.codesign);
  if (!shown) return fail(shown.error());
  constexpr std::string_view kKey = "TeamIdentifier=";
  // The last such line: the executable's name and identifier, which the app chooses, come
  // before the signature's own lines.
  std::optional<std::string_view> last;
  std::string_view rest = shown->err;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kKey)) last = line.substr(kKey.size());
  }
  // An ad-hoc signature says "not set"; only an identifier Apple could issue names a team.
  if (!last || !is_team_id(*last)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*last));
}

std::string other_team_text(const std::optional<std::string>& found, std::string_view expected) {
  return "The app is signed by another developer (" +
         (found ? *found : std::string("not signed by a developer")) + ", not " +
         std::string(expected) + ").";
}

}  // namespace tolvane
