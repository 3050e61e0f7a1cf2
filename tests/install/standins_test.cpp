#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_builder.h"
#include "fake_tools.h"
#include "platform/tool_paths.h"
#include "platform/tool_runner.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppPlan;

class StandinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("standins-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "mp");
  }
  void TearDown() override {
    (void)run_tool(tools.hdiutil, {"detach", "-force", "-quiet", (dir / "mp").string()});
    fs::remove_all(dir);
  }
  Result<std::string> attach(const fs::path& image) {
    return run_tool(tools.hdiutil,
                    {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen", "-quiet",
                     "-mountpoint", (dir / "mp").string(), image.string()});
  }
  fs::path write_image(const std::vector<AppPlan>& apps) {
    const std::string bytes = testing::build_image(dir, apps);
    std::ofstream(dir / "pkg.dmg", std::ios::binary) << bytes;
    return dir / "pkg.dmg";
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01'0000;
  }

  ToolPaths tools = system_tool_paths();
  fs::path dir;
};

// Where the account may mount (root here), the view is a real read-only mount: the image's
// own modes, and writes refused for root too.
TEST_F(StandinsTest, AttachGivesAReadOnlyViewWithTheImagesModesAndDetachEndsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may mount here";
  ASSERT_TRUE(attach(write_image({AppPlan{}})).has_value());
  const fs::path app = dir / "mp/Ambrel.app";
  EXPECT_TRUE(fs::is_regular_file(dir / "mp/Read Me.txt"));
  EXPECT_EQ(fs::read_symlink(app / "Contents/Resources/current"), "notes.txt");
  EXPECT_EQ(mode_of(app / "Contents/MacOS/run"), 0755u);
  EXPECT_EQ(mode_of(app / "Contents/Info.plist"), 0644u);
  EXPECT_EQ(::mkdir((app / "Contents/new").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::chmod((app / "Contents/Info.plist").c_str(), 0600), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_TRUE(run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()}));
  EXPECT_TRUE(run_tool(tools.spctl, {"--assess", "--type", "execute", app.string()}));

  ASSERT_TRUE(run_tool(tools.hdiutil, {"detach", "-quiet", (dir / "mp").string()}));
  EXPECT_TRUE(fs::is_directory(dir / "mp"));
  EXPECT_TRUE(fs::is_empty(dir / "mp"));
  // Once detached it is no mount of the stand-in's any more.
  EXPECT_FALSE(run_tool(tools.hdiutil, {"detach", "-quiet", (dir / "mp").string()}));
}

// Without the right to mount, the account's writes are refused by modes without write bits.
TEST_F(StandinsTest, WithoutTheRightToMountTheViewRefusesTheAccountsWrites) {
  const fs::path image = write_image({AppPlan{}});
  testing::hand_to_unprivileged_account(dir);
  const std::string seen = testing::in_unprivileged_process([&] {
    std::string text;
    auto r = attach(image);
    if (!r) return "attach: " + r.error();
    const fs::path app = dir / "mp/Ambrel.app";
    text += std::to_string(mode_of(app / "Contents/MacOS/run")) + " ";
    text += std::to_string(mode_of(app / "Contents")) + " ";
    text += ::mkdir((app / "Contents/new").c_str(), 0755) == 0 ? "written " : "refused ";
    text += run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()}) ? "sealed "
                                                                                       : "broken ";
    r = run_tool(tools.hdiutil, {"detach", "-quiet", (dir / "mp").string()});
    text += r && fs::is_empty(dir / "mp") ? "detached" : "stuck";
    return text;
  });
  EXPECT_EQ(seen, std::to_string(0555) + " " + std::to_string(0555) + " refused sealed detached");
}

// A copy keeps every mode exactly, a read-only folder included, and links as links.
TEST_F(StandinsTest, DittoKeepsModesExactly) {
  const fs::path app = testing::build_app(dir / "src", AppPlan{});
  fs::create_directories(app / "Contents/Resources/Locked");
  std::ofstream(app / "Contents/Resources/Locked/a.txt") << "a";
  ::chmod((app / "Contents/Resources/Locked/a.txt").c_str(), 0440);
  ::chmod((app / "Contents/Resources/Locked").c_str(), 0555);
  ::chmod((app / "Contents/Info.plist").c_str(), 0600);
  const fs::path copy = dir / "copy/Ambrel.app";
  ASSERT_TRUE(run_tool(tools.ditto, {app.string(), copy.string()}));
  for (const char* leaf : {"", "Contents", "Contents/Info.plist", "Contents/MacOS/run",
                           "Contents/Resources/Locked", "Contents/Resources/Locked/a.txt"}) {
    SCOPED_TRACE(leaf);
    EXPECT_EQ(mode_of(copy / leaf), mode_of(app / leaf));
  }
  EXPECT_EQ(mode_of(copy / "Contents/Resources/Locked"), 0555u);
  EXPECT_EQ(fs::read_symlink(copy / "Contents/Resources/current"), "notes.txt");
  ::chmod((app / "Contents/Resources/Locked").c_str(), 0755);
  ::chmod((copy / "Contents/Resources/Locked").c_str(), 0755);
}

TEST_F(StandinsTest, AttachRefusesWhatIsNoImageAndABusyMountPoint) {
  std::ofstream(dir / "junk.dmg") << "this is not a disk image";
  auto r = attach(dir / "junk.dmg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tools.hdiutil.string() + " hdiutil: attach failed - image not recognized");
  EXPECT_TRUE(fs::is_empty(dir / "mp"));

  const fs::path image = write_image({AppPlan{}});
  ASSERT_TRUE(attach(image));
  r = attach(image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tools.hdiutil.string() + " hdiutil: attach failed - Resource busy");
}

TEST_F(StandinsTest, SignatureAndAssessmentFailures) {
  struct Case {
    const char* name;
    AppPlan plan;
    bool remove_sealed_file;
    std::string codesign_error;  // empty: verifies; {app} is filled in
    bool assessed;
  };
  const std::string sealed = "{app}: a sealed resource is missing or invalid";
  const std::vector<Case> cases = {
      {"good", AppPlan{}, false, "", true},
      {"no seal", AppPlan{.seal = false}, false, "{app}: code object is not signed at all", false},
      {"changed file", AppPlan{.tamper = true}, false,
       sealed + "; file modified: {app}/Contents/Resources/notes.txt", false},
      {"added file", AppPlan{.extra_file = true}, false,
       sealed + "; file added: {app}/Contents/Resources/extra.txt", false},
      {"missing file", AppPlan{}, true, sealed + "; file missing: {app}/Contents/Resources/current",
       false},
      {"no ticket", AppPlan{.ticket = false}, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = dir / c.name;
    const fs::path app = testing::build_app(parent, c.plan);
    if (c.remove_sealed_file) fs::remove(app / "Contents/Resources/current");
    const auto verified =
        run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()});
    if (c.codesign_error.empty()) {
      EXPECT_TRUE(verified) << verified.error();
    } else {
      std::string expected = c.codesign_error;
      for (auto at = expected.find("{app}"); at != std::string::npos; at = expected.find("{app}"))
        expected.replace(at, 5, app.string());
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), tools.codesign.string() + " " + expected);
    }
    const auto assessed = run_tool(tools.spctl, {"--assess", "--type", "execute", app.string()});
    EXPECT_EQ(assessed.has_value(), c.assessed);
    if (!c.assessed) {
      EXPECT_EQ(assessed.error(), tools.spctl.string() + " " + app.string() + ": rejected");
    }
  }
}

// The display reports the signer on standard error and, like the real tool, checks no file;
// the team is sealed with the files, and a team written in afterwards breaks the ticket.
TEST_F(StandinsTest, DisplayNamesTheSigningTeamOnStandardError) {
  struct Case {
    const char* name;
    AppPlan plan;
    std::string seal_edit;  // replaces the seal's second line; empty: none
    std::string display;    // the TeamIdentifier line, or the error after "APP: "
    bool displayed;
    bool verified;
    bool assessed;
  };
  const std::vector<Case> cases = {
      {"team", AppPlan{.team = "ABCDE12345"}, "", "TeamIdentifier=ABCDE12345", true, true, true},
      {"ad hoc", AppPlan{}, "", "TeamIdentifier=not set", true, true, true},
      {"changed file after sealing", AppPlan{.tamper = true, .team = "ABCDE12345"}, "",
       "TeamIdentifier=ABCDE12345", true, false, false},
      {"not signed", AppPlan{.seal = false}, "", "code object is not signed at all", false, false,
       false},
      {"team written in afterwards", AppPlan{.team = "ABCDE12345"}, "team ZZZZZ99999",
       "TeamIdentifier=ZZZZZ99999", true, true, false},
      {"team that is no team", AppPlan{.team = "ABCDE12345"}, "team abcde12345",
       "invalid signature (code or signature have been modified)", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = testing::build_app(dir / c.name, c.plan);
    if (!c.seal_edit.empty()) {
      const fs::path seal = app / "Contents/_CodeSignature/CodeResources";
      std::ifstream in(seal);
      std::string header, team, rest;
      std::getline(in, header);
      std::getline(in, team);
      rest.assign(std::istreambuf_iterator<char>(in), {});
      ASSERT_EQ(team, "team ABCDE12345");
      std::ofstream(seal, std::ios::trunc) << header << "\n" << c.seal_edit << "\n" << rest;
    }
    const auto shown = run_tool_output(tools.codesign, {"-d", "--verbose=2", app.string()});
    ASSERT_EQ(shown.has_value(), c.displayed) << (shown ? shown->err : shown.error());
    if (shown) {
      EXPECT_EQ(shown->out, "");
      EXPECT_NE(shown->err.find("\n" + c.display + "\n"), std::string::npos) << shown->err;
      EXPECT_NE(shown->err.find(c.plan.team ? "\nAuthority=" : "\nSignature=adhoc\n"),
                std::string::npos)
          << shown->err;
    } else {
      EXPECT_EQ(shown.error(), tools.codesign.string() + " " + app.string() + ": " + c.display);
    }
    EXPECT_EQ(
        run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()}).has_value(),
        c.verified);
    EXPECT_EQ(run_tool(tools.spctl, {"--assess", "--type", "execute", app.string()}).has_value(),
              c.assessed);
  }
  const auto usage = run_tool(tools.codesign, {"-d", (dir / "team/Ambrel.app").string()});
  ASSERT_FALSE(usage);
  EXPECT_NE(usage.error().find("codesign -d --verbose=2 APP"), std::string::npos);
}

// The requirement form of the team pin: met by a seal of that team alone; a bundle that does
// not verify fails as without a requirement; what the stand-in cannot evaluate it refuses.
TEST_F(StandinsTest, VerificationHoldsTheBundleToTheTeamRequirement) {
  const std::string pin =
      R"(=anchor apple generic and certificate leaf[subject.OU] = "ABCDE12345")";
  const std::string unmet =
      "test-requirement: code failed to satisfy specified code requirement(s)";
  struct Case {
    const char* name;
    AppPlan plan;
    std::string requirement;
    int status;
    std::string error;  // what follows "APP: " when the bundle does not verify, else the text
  };
  const std::vector<Case> cases = {
      {"the pinned team", AppPlan{.team = "ABCDE12345"}, pin, 0, ""},
      {"another team", AppPlan{.team = "OTHER67890"}, pin, 3, unmet},
      {"ad hoc", AppPlan{}, pin, 3, unmet},
      {"spaced out", AppPlan{.team = "ABCDE12345"},
       R"(=anchor  apple generic and certificate leaf [ subject.OU ]="ABCDE12345" )", 0, ""},
      {"the pinned team, changed after sealing", AppPlan{.tamper = true, .team = "ABCDE12345"}, pin,
       1, "APP: a sealed resource is missing or invalid"},
      {"not signed", AppPlan{.seal = false}, pin, 1, "APP: code object is not signed at all"},
      {"a requirement of another form", AppPlan{.team = "ABCDE12345"},
       R"(=identifier "app.ambrel" and anchor apple generic)", 1,
       R"(=identifier "app.ambrel" and anchor apple generic: invalid or unsupported code )"
       "requirement(s)"},
      {"a requirement file", AppPlan{.team = "ABCDE12345"}, "/tmp/requirement.bin", 1,
       "/tmp/requirement.bin: invalid or unsupported code requirement(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = testing::build_app(dir / c.name, c.plan);
    const auto r = run_tool_exit(
        tools.codesign, {"--verify", "--deep", "--strict", "-R", c.requirement, app.string()});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, c.status);
    std::string error = c.error;
    if (error.starts_with("APP")) error.replace(0, 3, app.string());
    EXPECT_EQ(r->err.substr(0, r->err.find('\n')), error);
  }
}

// An image is outside input: a Rock Ridge name rewritten to ".." must not place a file beside
// the mount point.
TEST_F(StandinsTest, AnImageWhoseNamesClimbOutIsRefused) {
  fs::create_directories(dir / "root/QQ");
  std::ofstream(dir / "root/QQ/evil.txt") << "pwned";
  testing::write_iso(dir / "root", dir / "clean.iso");
  std::ifstream in(dir / "clean.iso", std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  const std::string name("NM\x07\x01\x00QQ", 7);
  const auto at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 5, 2, "..");
  std::ofstream(dir / "evil.iso", std::ios::binary) << bytes;

  const auto r = attach(dir / "evil.iso");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tools.hdiutil.string() + " hdiutil: attach failed - image not recognized");
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_TRUE(fs::is_empty(dir / "mp"));
}

TEST_F(StandinsTest, DetachOfAFolderItDidNotAttachFailsAndLeavesIt) {
  auto r = run_tool(tools.hdiutil, {"detach", "-quiet", (dir / "nothing").string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            tools.hdiutil.string() + " hdiutil: detach failed - No such file or directory");
  std::ofstream(dir / "mp/keep.txt") << "mine";
  for (const char* force : {"", "-force"}) {
    std::vector<std::string> args = {"detach", "-quiet", (dir / "mp").string()};
    if (*force != '\0') args.insert(args.begin() + 1, force);
    r = run_tool(tools.hdiutil, args);
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::read_text(dir / "mp/keep.txt"), "mine");
  }
}

// An image found by fuzzing (stored without its empty first 32 KiB) whose recorded sizes make
// libarchive's ISO 9660 reader ask for about 4 GiB at once: it is refused, nothing unpacked.
TEST_F(StandinsTest, AnImageWithImpossibleSizesIsRefused) {
  std::ifstream in(fs::path(TOLVANE_IMAGES_DIR) / "impossible-sizes.iso-tail", std::ios::binary);
  const std::string tail(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(tail.empty());
  std::ofstream(dir / "sizes.iso", std::ios::binary) << std::string(32 * 1024, '\0') << tail;

  const auto r = attach(dir / "sizes.iso");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tools.hdiutil.string() + " hdiutil: attach failed - image not recognized");
  EXPECT_TRUE(fs::is_empty(dir / "mp"));
}

}  // namespace
}  // namespace tolvane
