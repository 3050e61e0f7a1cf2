#pragma once

// Builds the apps and disk images that the macOS tools accept (or, with the fault knobs,
// refuse): a bundle folder with Info.plist, an executable and a few files, then
//   - here, a seal and a ticket in the host stand-ins' formats (tools/standin_formats) and an
//     ISO 9660 image holding such bundles;
//   - on a Mac, an ad-hoc signature by the real codesign and a disk image by hdiutil. Neither
//     a team's signature nor a notarisation ticket can be made there (cannot_build_here).
//
//   AppPlan app{.bundle_name = "Ambrel.app", .bundle_id = "app.ambrel", .version = "1.2.0"};
//   auto folder = build_app(dir, app);                 // dir/Ambrel.app, sealed and ticketed
//   auto image = build_image(dir / "a.dmg", {app});    // the same app inside an image

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::testing {

struct AppPlan {
  std::string bundle_name = "Ambrel.app";
  std::string bundle_id = "app.ambrel";
  std::string version = "1.0.0";
  // Name of the executable in Contents/MacOS; it loops until killed.
  std::string executable = "run";
  bool symlink = true;      // Contents/Resources/current -> notes.txt
  bool seal = true;         // no seal: the bundle is not signed at all
  bool ticket = true;       // no ticket: assessment rejects it
  bool tamper = false;      // a sealed file changed after sealing
  bool extra_file = false;  // a file added after sealing
  // Contents/Resources/Locked, mode 0555, holding a file: a folder the owner cannot change
  bool read_only_folder = false;
  // The team whose developer signed it; none: an ad-hoc signature.
  std::optional<std::string> team = std::nullopt;
  // Written as Contents/Info.plist instead of the one made from the plan, before sealing.
  std::optional<std::string> info_plist = std::nullopt;
};

// Why an app of this plan cannot be built on this system; empty: it can. On a Mac, signing for
// a team needs that team's Developer ID, and an app refused only for want of a ticket cannot be
// told from the others: the tests' own spctl accepts every app (test_tool_paths.h) and the real
// one refuses every ad-hoc app alike. Tests skip what cannot be built.
std::string cannot_build_here(const AppPlan& plan);

// For a row of a table of cases: true, with the reason written to the test's output, when the
// row's app cannot be built here; the row is then left out.
bool skip_row_here(std::string_view row, const AppPlan& plan);

// Builds parent/bundle_name. Whatever goes wrong fails the running test, and so does a plan
// that cannot be built here.
std::filesystem::path build_app(const std::filesystem::path& parent, const AppPlan& plan);

// Writes every file and link under root into an ISO 9660 image with Rock Ridge names, modes
// and links, each under its path relative to root.
void write_iso(const std::filesystem::path& root, const std::filesystem::path& image);

// A disk image of everything under root, as the installer is given them: write_iso here, a
// compressed HFS+ image made by hdiutil on a Mac.
void write_image(const std::filesystem::path& root, const std::filesystem::path& image);

// An image of the given apps side by side at the top (none, one or several), plus a small
// read-me file. Answers the image's bytes.
std::string build_image(const std::filesystem::path& work_dir, const std::vector<AppPlan>& apps);

}  // namespace tolvane::testing
