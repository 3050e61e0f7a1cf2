#include "install/app_check.h"

#include <utility>

#include "install/team_pin.h"
#include "platform/tool_runner.h"

namespace tolvane {

namespace {

std::unexpected<AppRefusal> refuse(AppFault fault, std::string cause, std::string finding,
                                   std::string_view conclusion = "Refused.") {
  std::string sentence = finding + " " + std::string(conclusion);
  return std::unexpected(
      AppRefusal{fault, std::move(cause), std::move(finding), std::move(sentence)});
}

}  // namespace

std::string_view release_version_of(std::string_view app_version) {
  return app_version.substr(0, app_version.find('-'));
}

std::expected<BundleInfo, AppRefusal> check_app(const ToolPaths& tools,
                                                const std::filesystem::path& app,
                                                const AppExpectations& expected) {
  // bundle_name is checked UTF-8 text, so byte equality also rejects any name that is not.
  if (expected.bundle_name && app.filename().native() != *expected.bundle_name) {
    return refuse(AppFault::wrong_name, {},
                  "The app inside the package is not the one the signed list names.");
  }
  auto info = read_bundle_info(app);
  if (!info) {
    return refuse(AppFault::unreadable, info.error(),
                  "The app inside the package is unreadable (" + info.error() + ").");
  }
  if (expected.version) {
    if (release_version_of(info->version) != *expected.version) {
      return refuse(AppFault::other_version, {},
                    "The app inside the package is version " + info->version + ", not the " +
                        *expected.version + " the signed manifest names.");
    }
  }
  if (expected.installed_bundle_id && *expected.installed_bundle_id != info->bundle_id) {
    return refuse(AppFault::different_app, {},
                  "A different app already uses that name in the install folder.",
                  "Nothing was changed.");
  }
  if (auto r = run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()},
                        tools.deadlines.codesign);
      !r) {
    return refuse(AppFault::signature, r.error(),
                  "The app's signature does not verify (" + r.error() + ").");
  }
  // A valid signature says only that some developer signed; the pin says which one must have.
  if (!expected.team_id.empty()) {
    auto pin = check_team_pin(tools, app, expected.team_id);
    if (!pin) {
      return refuse(AppFault::signature, pin.error(),
                    "The app's signature does not verify (" + pin.error() + ").");
    }
    if (!pin->held) {
      return refuse(AppFault::other_team, {}, other_team_text(pin->found, expected.team_id));
    }
  }
  if (auto r = run_tool(tools.spctl, {"--assess", "--type", "execute", app.string()},
                        tools.deadlines.spctl);
      !r) {
    return refuse(AppFault::not_accepted, r.error(),
                  "macOS does not accept this app (not notarized?) (" + r.error() + ").");
  }
  return std::move(*info);
}

}  // namespace tolvane
