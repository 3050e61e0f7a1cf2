#pragma once

// Builds the apps and disk images that the host stand-ins accept (or, with the fault knobs,
// refuse): a bundle folder with Info.plist, an executable, a few files, a seal and a ticket
// (formats in tools/standin_formats), and an ISO 9660 image holding such bundles.
//
//   AppPlan app{.bundle_name = "Ambrel.app", .bundle_id = "app.ambrel", .version = "1.2.0"};
//   auto folder = build_app(dir, app);                 // dir/Ambrel.app, sealed and ticketed
//   auto image = build_image(dir / "a.dmg", {app});    // the same app inside an image

#include <filesystem>
#include <optional>
#include <string>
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
};

// Builds parent/bundle_name. Whatever goes wrong fails the running test.
std::filesystem::path build_app(const std::filesystem::path& parent, const AppPlan& plan);

// Writes every file and link under root into an ISO 9660 image with Rock Ridge names, modes
// and links, each under its path relative to root.
void write_iso(const std::filesystem::path& root, const std::filesystem::path& image);

// An image of the given apps side by side at the top (none, one or several), plus a small
// read-me file. Answers the image's bytes.
std::string build_image(const std::filesystem::path& work_dir, const std::vector<AppPlan>& apps);

}  // namespace tolvane::testing
