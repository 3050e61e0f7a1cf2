#include "install/disk_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_builder.h"
#include "fake_tools.h"
#include "platform/tool_paths.h"
#include "platform/tool_runner.h"
#include "test_tool_paths.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppPlan;
using testing::TempDir;

TEST(FindSingleApp, CountsFoldersNamedLikeAppsAtTheTopOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // "name" a folder, "name=>target" a link, "name:" a file
    std::string error;                 // empty: one app, "Ambrel.app"
  };
  const std::string none = "The package must contain exactly one app; it has 0. Refused.";
  const std::vector<Case> cases = {
      {"one app and a link to a folder", {"Ambrel.app", "Extras", "Shortcut=>Extras"}, ""},
      {"a link named like an app is none", {"Real", "Ambrel.app=>Real"}, none},
      {"an absolute link named like an app is none", {"Ambrel.app=>/usr"}, none},
      {"a dangling link named like an app is none", {"Ambrel.app=>Gone.app"}, none},
      {"an app beside a link to it counts once", {"Ambrel.app", "Copy.app=>Ambrel.app"}, ""},
      {"app one folder deeper", {"Inner", "Inner/Ambrel.app"}, none},
      {"nothing", {}, none},
      {"only the suffix, and a plain file", {".app", "Ambrel.app:"}, none},
      {"upper-case suffix", {"Ambrel.APP"}, none},
      {"two apps",
       {"Ambrel.app", "Other.app"},
       "The package must contain exactly one app; it has 2. Refused."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& plan : c.folders) {
      if (const auto arrow = plan.find("=>"); arrow != std::string::npos) {
        fs::create_directory_symlink(plan.substr(arrow + 2), dir / plan.substr(0, arrow));
      } else if (plan.ends_with(":")) {
        std::ofstream(dir / plan.substr(0, plan.size() - 1)) << "x";
      } else {
        fs::create_directories(dir / plan);
      }
    }
    const auto found = find_single_app(dir.path());
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, dir / "Ambrel.app");
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), c.error);
    }
  }
}

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bytes = testing::build_image(dir.path(), {AppPlan{}});
    std::ofstream(dir / "pkg.dmg", std::ios::binary) << bytes;
    tools = system_tool_paths();
    real_hdiutil = tools.hdiutil;
    mount_point = dir / "data/mnt/ambrel";
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(dir / "hdiutil.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string attach_call() const {
    return "attach -nobrowse -readonly -noverify -noautoopen -quiet -mountpoint " +
           mount_point.string() + " " + (dir / "pkg.dmg").string();
  }

  TempDir dir;
  ToolPaths tools;
  fs::path real_hdiutil;
  fs::path mount_point;
};

TEST_F(MountTest, ReleaseDetachesOnceAndRemovesTheMountPoint) {
  tools.hdiutil = testing::logging_tool(dir / "bin/hdiutil", real_hdiutil, dir / "hdiutil.log");
  {
    auto mount = mount_package(tools, dir / "pkg.dmg", mount_point);
    ASSERT_TRUE(mount) << mount.error();
    EXPECT_TRUE(fs::is_directory(mount_point / "Ambrel.app"));
    MountGuard moved = std::move(*mount);
    moved.release();
    EXPECT_FALSE(fs::exists(mount_point));
  }
  EXPECT_EQ(calls(),
            (std::vector<std::string>{attach_call(), "detach -quiet " + mount_point.string()}));
  EXPECT_TRUE(fs::is_directory(dir / "data/mnt"));
}

TEST_F(MountTest, AFailedDetachIsForced) {
  tools.hdiutil = testing::logging_tool(
      dir / "bin/hdiutil", real_hdiutil, dir / "hdiutil.log",
      "if [ \"$1 $2\" = 'detach -quiet' ]; then echo 'hdiutil: couldn'\"'\"'t unmount - Resource "
      "busy' >&2; exit 16; fi\n");
  {
    auto mount = mount_package(tools, dir / "pkg.dmg", mount_point);
    ASSERT_TRUE(mount) << mount.error();
  }
  EXPECT_EQ(calls(),
            (std::vector<std::string>{attach_call(), "detach -quiet " + mount_point.string(),
                                      "detach -force -quiet " + mount_point.string()}));
  EXPECT_FALSE(fs::exists(mount_point));
}

TEST_F(MountTest, AnImageThatDoesNotOpenIsNeverDetached) {
  tools.hdiutil = testing::logging_tool(dir / "bin/hdiutil", real_hdiutil, dir / "hdiutil.log");
  std::ofstream(dir / "pkg.dmg", std::ios::trunc) << "not an image";
  const auto mount = mount_package(tools, dir / "pkg.dmg", mount_point);
  ASSERT_FALSE(mount);
  EXPECT_EQ(mount.error(), "The package could not be opened (" + tools.hdiutil.string() +
                               " hdiutil: attach failed - image not recognized).");
  EXPECT_EQ(calls(), std::vector<std::string>{attach_call()});
  EXPECT_TRUE(fs::is_directory(mount_point));
  EXPECT_TRUE(fs::is_empty(mount_point));
}

TEST_F(MountTest, AnImageLeftAttachedByAKilledAttemptIsDetachedFirst) {
  fs::create_directories(mount_point);
  ASSERT_TRUE(run_tool(real_hdiutil,
                       {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen", "-quiet",
                        "-mountpoint", mount_point.string(), (dir / "pkg.dmg").string()}));
  tools.hdiutil = testing::logging_tool(dir / "bin/hdiutil", real_hdiutil, dir / "hdiutil.log");
  auto mount = mount_package(tools, dir / "pkg.dmg", mount_point);
  ASSERT_TRUE(mount) << mount.error();
  EXPECT_EQ(calls(), (std::vector<std::string>{"detach -force -quiet " + mount_point.string(),
                                               attach_call()}));
}

TEST(CheckPackageApp, ChecksInOrderAndQuotesTheTools) {
  const ToolPaths tools = testing::test_tool_paths();
  AppEntry entry;
  entry.id = "ambrel";
  entry.name = "Ambrel";
  entry.bundle_name = "Ambrel.app";
  struct Case {
    const char* name;
    AppPlan plan;
    std::optional<std::string> installed_id;
    std::string error;  // empty: passes; "{app}" and "{tool}" are filled in
  };
  const std::vector<Case> cases = {
      {"good first install", AppPlan{}, std::nullopt, ""},
      {"good update", AppPlan{}, "app.ambrel", ""},
      {"version with a suffix", AppPlan{.version = "1.0.0-beta.2"}, std::nullopt, ""},
      {"wrong-case name", AppPlan{.bundle_name = "ambrel.app"}, std::nullopt,
       "The app inside the package is not the one the signed list names. Refused."},
      {"wrong version", AppPlan{.version = "1.0.1"}, std::nullopt,
       "The app inside the package is version 1.0.1, not the 1.0.0 the signed manifest names. "
       "Refused."},
      {"suffix on another version", AppPlan{.version = "1.0.01-rc"}, std::nullopt,
       "The app inside the package is version 1.0.01-rc, not the 1.0.0 the signed manifest names. "
       "Refused."},
      {"different bundle id", AppPlan{.bundle_id = "com.other"}, "app.ambrel",
       "A different app already uses that name in the install folder. Nothing was changed."},
      {"not signed", AppPlan{.seal = false}, std::nullopt,
       "The app's signature does not verify ({codesign} {app}: code object is not signed at "
       "all). Refused."},
      {"broken seal", AppPlan{.tamper = true}, std::nullopt,
       "The app's signature does not verify ({codesign} {app}: a sealed resource is missing or "
       "invalid; file modified: {app}/Contents/Resources/notes.txt). Refused."},
      {"no ticket", AppPlan{.ticket = false}, std::nullopt,
       "macOS does not accept this app (not notarized?) ({spctl} {app}: rejected). Refused."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (testing::skip_row_here(c.name, c.plan)) continue;
    TempDir dir;
    const fs::path app = testing::build_app(dir.path(), c.plan);
    const auto info = check_package_app(tools, app, entry, "1.0.0", c.installed_id);
    if (c.error.empty()) {
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->version, c.plan.version);
      EXPECT_EQ(info->bundle_id, "app.ambrel");
      continue;
    }
    std::string expected = c.error;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{app}", app.string()},
                                     {"{codesign}", tools.codesign.string()},
                                     {"{spctl}", tools.spctl.string()}}) {
      for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key))
        expected.replace(at, key.size(), value);
    }
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), expected);
  }
}

// codesign's display names the app's executable before the signature's team, so a name with
// line breaks can write a team line of its own there; the pin is a requirement codesign
// evaluates, which no name can meet.
TEST(CheckPackageApp, OnlyThePinnedTeamsSignatureMeetsThePinWhateverTheNamesSay) {
  const ToolPaths tools = system_tool_paths();
  const std::string disguised = "Ambrel\nTeamIdentifier=TEAMA12345\nX.app";
  struct Case {
    const char* name;
    AppPlan plan;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"a name that writes the pinned team, signed by another",
       AppPlan{.bundle_name = disguised, .team = "OTHER67890"},
       "The app is signed by another developer (OTHER67890, not TEAMA12345). Refused."},
      {"a name that writes the pinned team, ad hoc", AppPlan{.bundle_name = disguised},
       "The app is signed by another developer (not signed by a developer, not TEAMA12345). "
       "Refused."},
      {"the same name, signed by the pinned team",
       AppPlan{.bundle_name = disguised, .team = "TEAMA12345"}, ""},
      {"a plain name, signed by the pinned team", AppPlan{.team = "TEAMA12345"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (testing::skip_row_here(c.name, c.plan)) continue;
    TempDir dir;
    const fs::path app = testing::build_app(dir.path(), c.plan);
    AppEntry entry;
    entry.bundle_name = c.plan.bundle_name;
    const auto info = check_package_app(tools, app, entry, "1.0.0", std::nullopt, "TEAMA12345");
    EXPECT_EQ(info ? "" : info.error(), c.error);
  }
}

TEST(CheckPackageApp, AnUnreadableInfoPlistQuotesTheReader) {
  const ToolPaths tools = testing::test_tool_paths();
  TempDir dir;
  const fs::path app = testing::build_app(dir.path(), AppPlan{});
  std::ofstream(app / "Contents/Info.plist", std::ios::trunc)
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
         "<string>app.ambrel</string></dict></plist>";
  AppEntry entry;
  entry.bundle_name = "Ambrel.app";
  const auto info = check_package_app(tools, app, entry, "1.0.0", std::nullopt);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(),
            "The app inside the package is unreadable (Info.plist has no "
            "CFBundleShortVersionString). Refused.");
}

}  // namespace
}  // namespace tolvane
