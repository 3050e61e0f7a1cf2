// What the installer relies on from each macOS tool, written so that the same checks run
// against the host's stand-ins here and against the real tools on a Mac (the tool paths come
// from system_tool_paths(); only signing a test app differs). Label: contract.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_builder.h"
#include "fake_tools.h"
#include "platform/tool_paths.h"
#include "platform/tool_runner.h"
#include "standin_formats.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppPlan;
using testing::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 010000;
}

void write(const fs::path& path, const std::string& text, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

// Signs app as its maker would: ad hoc on a Mac (never notarised there), with the stand-ins'
// seal and, when asked, their ticket here. A bundle the signer refuses stays unsigned.
void sign(const ToolPaths& tools, const fs::path& app, bool notarised) {
#if defined(__APPLE__)
  (void)notarised;
  (void)run_tool(tools.codesign, {"--force", "--deep", "--sign", "-", app.string()});
#else
  (void)tools;
  if (standin::write_seal(app) && notarised) (void)standin::write_ticket(app);
#endif
}

bool can_notarise() {
#if defined(__APPLE__)
  return false;
#else
  return true;
#endif
}

// An app without a seal or ticket, built by the shared builder.
fs::path plain_app(const fs::path& parent) {
  return testing::build_app(parent, AppPlan{.seal = false, .ticket = false});
}

class ContractTest : public ::testing::Test {
 protected:
  ToolPaths tools = system_tool_paths();
  TempDir dir;
};

TEST_F(ContractTest, DittoCopiesModesExactlyLinksAsLinksAndMergesIntoAFolder) {
  const fs::path src = dir / "src";
  write(src / "tool", "#!/bin/sh\n", 0755);
  write(src / "private.txt", "p", 0600);
  write(src / "Locked/readme.txt", "r", 0444);
  ::chmod((src / "Locked").c_str(), 0555);
  fs::create_symlink("tool", src / "current");
  fs::create_symlink("nowhere", src / "dangling");

  ASSERT_TRUE(run_tool(tools.ditto, {src.string(), (dir / "dst").string()}));
  for (const char* leaf : {"", "tool", "private.txt", "Locked", "Locked/readme.txt"}) {
    SCOPED_TRACE(leaf);
    EXPECT_EQ(mode_of(dir / "dst" / leaf), mode_of(src / leaf));
  }
  EXPECT_EQ(mode_of(dir / "dst/Locked"), 0555u);
  EXPECT_EQ(fs::read_symlink(dir / "dst/current"), "tool");
  EXPECT_EQ(fs::read_symlink(dir / "dst/dangling"), "nowhere");

  // A destination folder that exists is merged into, not replaced.
  write(dir / "merged/old.txt", "old", 0644);
  ASSERT_TRUE(run_tool(tools.ditto, {src.string(), (dir / "merged").string()}));
  EXPECT_EQ(testing::read_text(dir / "merged/old.txt"), "old");
  EXPECT_EQ(testing::read_text(dir / "merged/private.txt"), "p");
  ::chmod((dir / "dst/Locked").c_str(), 0755);
  ::chmod((dir / "merged/Locked").c_str(), 0755);
  ::chmod((src / "Locked").c_str(), 0755);
}

TEST_F(ContractTest, DittoReportsAFullDiskInTheSystemsWords) {
#if defined(__linux__)
  if (::geteuid() != 0) GTEST_SKIP() << "a small full volume needs root to mount";
  fs::create_directories(dir / "small");
  ASSERT_EQ(::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k"), 0);
  write(dir / "big", std::string(1 << 20, 'x'), 0644);
  const auto r = run_tool(tools.ditto, {(dir / "big").string(), (dir / "small/big").string()});
  ::umount2((dir / "small").c_str(), MNT_DETACH);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
#else
  GTEST_SKIP() << "a small full volume is made only on Linux";
#endif
}

TEST_F(ContractTest, HdiutilAttachesReadOnlyWithTheImagesModesAndDetachesOnlyItsOwn) {
#if !defined(__APPLE__)
  if (::geteuid() != 0) GTEST_SKIP() << "a real read-only mount needs root here";
#endif
  const fs::path app = plain_app(dir / "root");
  write(app / "Contents/Resources/Locked/a.txt", "a", 0444);
  ::chmod((app / "Contents/Resources/Locked").c_str(), 0555);
  testing::write_image(dir / "root", dir / "pkg.dmg");
  ::chmod((app / "Contents/Resources/Locked").c_str(), 0755);
  const fs::path mp = dir / "mp";
  fs::create_directories(mp);

  ASSERT_TRUE(
      run_tool(tools.hdiutil, {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen",
                               "-quiet", "-mountpoint", mp.string(), (dir / "pkg.dmg").string()}));
  const fs::path seen = mp / "Ambrel.app";
  EXPECT_EQ(mode_of(seen / "Contents/MacOS/run"), 0755u);
  EXPECT_EQ(mode_of(seen / "Contents/Info.plist"), 0644u);
  EXPECT_EQ(mode_of(seen / "Contents/Resources/Locked"), 0555u);
  EXPECT_EQ(mode_of(seen / "Contents/Resources/Locked/a.txt"), 0444u);
  EXPECT_EQ(::mkdir((seen / "Contents/new").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::unlink((seen / "Contents/Info.plist").c_str()), -1);
  EXPECT_EQ(errno, EROFS);

  // A file of the image held open keeps the plain detach from working; the forced one works.
  {
    std::ifstream held(seen / "Contents/Info.plist");
    ASSERT_TRUE(held.is_open());
    EXPECT_FALSE(run_tool(tools.hdiutil, {"detach", "-quiet", mp.string()}));
    EXPECT_TRUE(fs::exists(seen / "Contents/Info.plist"));
    ASSERT_TRUE(run_tool(tools.hdiutil, {"detach", "-force", "-quiet", mp.string()}));
  }
  EXPECT_TRUE(fs::is_directory(mp));
  EXPECT_TRUE(fs::is_empty(mp));

  // Attached again, the plain detach ends it when nothing holds a file.
  ASSERT_TRUE(
      run_tool(tools.hdiutil, {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen",
                               "-quiet", "-mountpoint", mp.string(), (dir / "pkg.dmg").string()}));
  ASSERT_TRUE(run_tool(tools.hdiutil, {"detach", "-quiet", mp.string()}));
  EXPECT_TRUE(fs::is_empty(mp));

  // A folder that is no mount of its own is left as it is, forced or not.
  write(mp / "keep.txt", "mine", 0644);
  EXPECT_FALSE(run_tool(tools.hdiutil, {"detach", "-quiet", mp.string()}));
  EXPECT_FALSE(run_tool(tools.hdiutil, {"detach", "-force", "-quiet", mp.string()}));
  EXPECT_EQ(testing::read_text(mp / "keep.txt"), "mine");
  fs::remove(mp / "keep.txt");

  write(dir / "junk.dmg", "this is not a disk image", 0644);
  EXPECT_FALSE(
      run_tool(tools.hdiutil, {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen",
                               "-quiet", "-mountpoint", mp.string(), (dir / "junk.dmg").string()}));
  EXPECT_TRUE(fs::is_empty(mp));
}

TEST_F(ContractTest, CodesignStrictVerificationRefusesChangedFilesAndUnsafeLinks) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before_signing;
    std::function<void(const fs::path&)> after_signing;
  };
  const auto nothing = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"a file changed after signing", nothing,
       [](const fs::path& app) { write(app / "Contents/Resources/notes.txt", "changed", 0644); }},
      {"a file added after signing", nothing,
       [](const fs::path& app) { write(app / "Contents/Resources/extra.txt", "extra", 0644); }},
      {"Contents is a link",
       [](const fs::path& app) {
         fs::rename(app / "Contents", app.parent_path() / "RealContents");
         fs::create_directory_symlink("../RealContents", app / "Contents");
       },
       nothing},
      {"a link leads out of the bundle",
       [](const fs::path& app) {
         write(app.parent_path() / "outside.txt", "outside", 0644);
         fs::create_symlink("../../../outside.txt", app / "Contents/Resources/out");
       },
       nothing},
      {"Info.plist is a link",
       [](const fs::path& app) {
         fs::rename(app / "Contents/Info.plist", app / "Contents/Resources/Info.plist");
         fs::create_symlink("Resources/Info.plist", app / "Contents/Info.plist");
       },
       nothing},
  };
  {
    const fs::path app = plain_app(dir / "good");
    sign(tools, app, false);
    const auto r = run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()});
    EXPECT_TRUE(r) << r.error();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = plain_app(dir / c.name);
    c.before_signing(app);
    sign(tools, app, false);
    c.after_signing(app);
    const auto r = run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(tools.codesign.string() + " " + app.string() + ": "))
        << r.error();
    EXPECT_EQ(r.error().find('\n'), std::string::npos);
  }
}

// The team pin's requirement: an ad-hoc signature verifies, but no team's requirement is met,
// which codesign tells apart by its status.
TEST_F(ContractTest, CodesignTellsAnUnmetTeamRequirementByItsStatus) {
  const fs::path app = plain_app(dir.path());
  sign(tools, app, false);
  ASSERT_TRUE(run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()}));
  const auto r = run_tool_exit(
      tools.codesign,
      {"--verify", "--deep", "--strict", "-R",
       R"(=anchor apple generic and certificate leaf[subject.OU] = "ABCDE12345")", app.string()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 3);
  EXPECT_NE(r->err.find("code failed to satisfy specified code requirement(s)"), std::string::npos)
      << r->err;
}

TEST_F(ContractTest, SpctlRejectsAnAppThatIsNotNotarised) {
  const fs::path app = plain_app(dir / "signed");
  sign(tools, app, false);
  const auto r = run_tool(tools.spctl, {"--assess", "--type", "execute", app.string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tools.spctl.string() + " " + app.string() + ": rejected");
  if (!can_notarise()) return;
  const fs::path notarised = plain_app(dir / "notarised");
  sign(tools, notarised, true);
  EXPECT_TRUE(run_tool(tools.spctl, {"--assess", "--type", "execute", notarised.string()}));
}

TEST_F(ContractTest, PlutilConvertsAPropertyListToJsonAndRefusesWhatIsNone) {
  const fs::path app = plain_app(dir.path());
  const auto r = run_tool(tools.plutil,
                          {"-convert", "json", "-o", "-", (app / "Contents/Info.plist").string()});
  ASSERT_TRUE(r) << r.error();
  const auto json = nlohmann::json::parse(*r, nullptr, false);
  ASSERT_TRUE(json.is_object()) << *r;
  EXPECT_EQ(json.value("CFBundleIdentifier", ""), "app.ambrel");
  EXPECT_EQ(json.value("CFBundleShortVersionString", ""), "1.0.0");

  write(dir / "junk.plist", "this is no property list", 0644);
  for (const fs::path& bad : {dir / "junk.plist", dir / "missing.plist", app / "Contents"}) {
    SCOPED_TRACE(bad.string());
    const auto refused = run_tool(tools.plutil, {"-convert", "json", "-o", "-", bad.string()});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(tools.plutil.string() + " ")) << refused.error();
  }
}

}  // namespace
}  // namespace tolvane
