#include "install/placement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_builder.h"
#include "fake_tools.h"
#include "platform/tool_paths.h"
#include "rename_hook.h"
#include "trust/bundle_info.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppPlan;
using testing::TempDir;

AppEntry ambrel() {
  AppEntry entry;
  entry.id = "ambrel";
  entry.name = "Ambrel";
  entry.bundle_name = "Ambrel.app";
  return entry;
}

std::string version_at(const fs::path& app) {
  auto info = read_bundle_info(app);
  return info ? info->version : "(" + info.error() + ")";
}

// Runs the app's executable (it loops until killed) in a child; its pid, or -1. The child
// only execs: nothing is allocated after the fork of this threaded process.
pid_t start_app(const fs::path& app) {
  const std::string exe = (app / "Contents/MacOS/run").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(CheckInstallTarget, JudgesWhatIsAtTheTarget) {
  struct Case {
    const char* name;
    std::string installed;  // "" nothing, "file" a plain file, "broken" no Info.plist, else version
    std::string error;
    std::string already;
    bool copy;
  };
  const std::vector<Case> cases = {
      {"nothing there", "", "", "", false},
      {"older copy", "0.9.9", "", "", true},
      {"unparsable version", "1.0", "", "", true},
      {"same version", "1.0.0", "", "Ambrel 1.0.0 is already installed.", true},
      {"same version with a suffix", "1.0.0-beta", "", "Ambrel 1.0.0-beta is already installed.",
       true},
      {"newer copy", "1.0.1-rc1",
       "A newer Ambrel (1.0.1-rc1) is already installed. Nothing was changed.", "", false},
      {"plain file", "file",
       "Ambrel.app is in the install folder but is not a readable app. Nothing was changed.", "",
       false},
      {"broken app", "broken",
       "Ambrel.app is in the install folder but is not a readable app. Nothing was changed.", "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "Applications";
    fs::create_directories(root);
    if (c.installed == "file") {
      std::ofstream(root / "Ambrel.app") << "x";
    } else if (c.installed == "broken") {
      fs::create_directories(root / "Ambrel.app/Contents");
    } else if (!c.installed.empty()) {
      (void)testing::build_app(root, AppPlan{.version = c.installed});
    }
    const auto check = check_install_target(system_tool_paths(), root, ambrel(), "1.0.0");
    EXPECT_FALSE(fs::exists(root / (".tolv-write-test-" + std::to_string(::getpid()))));
    if (!c.error.empty()) {
      ASSERT_FALSE(check);
      EXPECT_EQ(check.error(), c.error);
      continue;
    }
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->already_installed.value_or(""), c.already);
    ASSERT_EQ(check->copy.has_value(), c.copy);
    if (c.copy) {
      EXPECT_EQ(check->copy->bundle_id, "app.ambrel");
      EXPECT_EQ(check->copy->version, c.installed);
    }
  }
}

TEST(CheckInstallTarget, AMissingInstallFolderIsNamed) {
  TempDir dir;
  const auto check =
      check_install_target(system_tool_paths(), dir / "Applications", ambrel(), "1.0.0");
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(),
            "The install folder " + (dir / "Applications").string() + " does not exist.");
}

// Runs the check as an account without root's rights: as root every folder is writable and
// the check would prove nothing.
TEST(CheckInstallTarget, AFolderTheAccountCannotWriteToIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged account";
  TempDir dir;
  const fs::path root = dir / "Applications";
  fs::create_directories(root);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const std::string text = testing::in_unprivileged_process([&] {
    const auto check = check_install_target(system_tool_paths(), root, ambrel(), "1.0.0");
    return check ? std::string("ok") : check.error();
  });
  EXPECT_EQ(text, "This account is not allowed to write to " + root.string() +
                      ". In Settings, choose \"Applications folder in my home folder\". Nothing "
                      "was changed.");
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(RunningPattern, EscapesEverythingButLettersDigitsBlanksAndSlashes) {
  struct Case {
    std::string target;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"/Applications/Ambrel.app", "/Applications/Ambrel\\.app/Contents/MacOS/"},
      {"/Users/a b/Applications/Tool (2)+x.app",
       "/Users/a b/Applications/Tool \\(2\\)\\+x\\.app/Contents/MacOS/"},
      {"/A/[x]*?^$|\\{}.app", "/A/\\[x\\]\\*\\?\\^\\$\\|\\\\\\{\\}\\.app/Contents/MacOS/"},
      {"/A/Caf\xc3\xa9_-.app", "/A/Caf\\\xc3\xa9\\_\\-\\.app/Contents/MacOS/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(running_pattern(c.target), c.pattern);
  }
}

TEST(IsAppRunning, MatchesTheRunningCopyLiterally) {
  TempDir dir;
  const fs::path target = dir / "Tool (beta)+1.app";
  (void)testing::build_app(dir.path(), AppPlan{.bundle_name = "Tool (beta)+1.app"});
  const fs::path lookalike = dir / "Tool (beta)1.app";  // another app, one character apart
  const fs::path pgrep = "/usr/bin/pgrep";
  constexpr std::chrono::seconds kDeadline{30};
  EXPECT_FALSE(is_app_running(pgrep, target, kDeadline));

  const pid_t pid = start_app(target);
  ASSERT_GE(pid, 0);
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = is_app_running(pgrep, target, kDeadline);
    if (!seen) ::usleep(20'000);
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(is_app_running(pgrep, lookalike, kDeadline));
  EXPECT_FALSE(is_app_running(dir / "no-pgrep", target, kDeadline));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// This test program runs without a UTF-8 locale (see CMakeLists.txt), as an app started from a
// shell with LANG unset would.
TEST(CheckInstallTarget, ARunningCopyIsRefusedWhateverItsPath) {
  for (const std::string folder : {"Applications", "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac (2)"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    const fs::path root = dir / folder;
    const fs::path app = testing::build_app(root, AppPlan{.version = "0.9.0"});
    const pid_t pid = start_app(app);
    ASSERT_GE(pid, 0);
    // The child may not have reached exec yet; a copy that is seen running is refused.
    std::string answer;
    for (int i = 0; i < 100; ++i) {
      const auto check = check_install_target(system_tool_paths(), root, ambrel(), "1.0.0");
      answer = check ? "allowed" : check.error();
      if (answer != "allowed") break;
      ::usleep(20'000);
    }
    EXPECT_EQ(answer, "Quit Ambrel first, then try again. Nothing was changed.");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// A pipe in place of Info.plist (which would hang a tool that reads it) is refused at once, and
// the step answers as for any unreadable copy.
TEST(CheckInstallTarget, APipeInPlaceOfInfoPlistNeitherHangsNorIsRead) {
  TempDir dir;
  const fs::path root = dir / "Applications";
  const fs::path app = testing::build_app(root, AppPlan{.version = "0.9.0"});
  fs::remove(app / "Contents/Info.plist");
  ASSERT_EQ(::mkfifo((app / "Contents/Info.plist").c_str(), 0644), 0);
  const ToolPaths tools = system_tool_paths();

  const auto started = std::chrono::steady_clock::now();
  const auto info = read_bundle_info(app);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Info.plist is not a regular file");
  const auto check = check_install_target(tools, root, ambrel(), "1.0.0");
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(),
            "Ambrel.app is in the install folder but is not a readable app. Nothing was changed.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
}

class PlaceAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "Applications";
    fs::create_directories(root);
    new_app = testing::build_app(dir / "image", AppPlan{.version = "2.0.0"});
  }
  void TearDown() override { testing::set_rename_hook({}); }

  void install_old() { (void)testing::build_app(root, AppPlan{.version = "1.0.0"}); }
  Result<Placed> place(const std::optional<InstalledCopy>& copy) {
    return place_app(tools, new_app, target(), staging(), backup(), copy, "Ambrel", "2.0.0");
  }
  fs::path target() const { return root / "Ambrel.app"; }
  fs::path staging() const { return staging_path(root, "Ambrel.app"); }
  fs::path backup() const { return backup_path(root, "Ambrel.app"); }

  TempDir dir;
  fs::path root;
  fs::path new_app;
  ToolPaths tools = system_tool_paths();
};

TEST_F(PlaceAppTest, FirstInstallAndUpdate) {
  auto placed = place(std::nullopt);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->outcome, "installed");
  EXPECT_EQ(placed->message, "Installed Ambrel 2.0.0.");
  EXPECT_EQ(version_at(target()), "2.0.0");
  EXPECT_TRUE(fs::is_symlink(target() / "Contents/Resources/current"));

  fs::remove_all(target());
  install_old();
  placed = place(InstalledCopy{"app.ambrel", "1.0.0"});
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->outcome, "updated");
  EXPECT_EQ(placed->message, "Updated Ambrel from 1.0.0 to 2.0.0.");
  EXPECT_EQ(version_at(target()), "2.0.0");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root), {}),
            std::vector<fs::path>{target()});
}

TEST_F(PlaceAppTest, ACopyThatDiesHalfWayChangesNothing) {
  install_old();
  tools.ditto = testing::write_script(
      dir / "bin/ditto",
      "mkdir -p \"$2/Contents\"; cp \"$1/Contents/Info.plist\" \"$2/Contents/\"\n"
      "echo 'ditto: write error: No space left on device' >&2; exit 1\n");
  const auto placed = place(InstalledCopy{"app.ambrel", "1.0.0"});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(),
            "Copying the app failed (" + tools.ditto.string() +
                " ditto: write error: No space left on device). Nothing was changed.");
  EXPECT_EQ(version_at(target()), "1.0.0");
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(PlaceAppTest, AStalledCopyMeetsItsDeadlineAndChangesNothing) {
  install_old();
  tools.ditto = testing::write_script(dir / "bin/ditto", "mkdir -p \"$2\"; exec sleep 30\n");
  tools.deadlines.ditto = std::chrono::seconds(1);
  const auto placed = place(InstalledCopy{"app.ambrel", "1.0.0"});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "Copying the app failed (" + tools.ditto.string() +
                                " did not finish within 1 second). Nothing was changed.");
  EXPECT_EQ(version_at(target()), "1.0.0");
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(PlaceAppTest, FailedRenames) {
  struct Case {
    const char* name;
    bool update;
    std::vector<int> answers;  // errno for each rename or swap in turn, 0 to let it work
    std::string error;
    std::string version_at_target;
    bool backup_left;
  };
  // EINVAL is what a file system that cannot swap answers on the host; the renames follow.
  const std::vector<Case> cases = {
      {"first install",
       false,
       {EACCES},
       "Could not put the app in place (Permission denied (os error 13)).",
       "",
       false},
      {"the swap fails",
       true,
       {EACCES},
       "Could not replace the old app (Permission denied (os error 13)). Nothing was changed.",
       "1.0.0",
       false},
      {"without swaps, the old copy cannot move aside",
       true,
       {EINVAL, EACCES},
       "Could not replace the old app (Permission denied (os error 13)). Nothing was changed.",
       "1.0.0",
       false},
      {"without swaps, the new copy cannot move in",
       true,
       {EINVAL, 0, EACCES},
       "Could not put the new app in place (Permission denied (os error 13)). The old one was "
       "restored.",
       "1.0.0",
       false},
      {"and the old one cannot move back",
       true,
       {EINVAL, 0, EACCES, EIO},
       "Could not put the new app in place (Permission denied (os error 13)). The old one is kept "
       "as {backup}.",
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target());
    ASSERT_TRUE(remove_leftovers(staging(), backup()));
    if (c.update) install_old();
    std::size_t calls = 0;
    testing::set_rename_hook([&](const char*, const char*, bool) {
      return calls < c.answers.size() ? c.answers[calls++] : 0;
    });
    const auto placed =
        place(c.update ? std::optional<InstalledCopy>(InstalledCopy{"app.ambrel", "1.0.0"})
                       : std::nullopt);
    testing::set_rename_hook({});
    std::string expected = c.error;
    if (auto at = expected.find("{backup}"); at != std::string::npos) {
      expected.replace(at, 8, backup().string());
    }
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), expected);
    if (c.version_at_target.empty()) {
      EXPECT_FALSE(fs::exists(target()));
    } else {
      EXPECT_EQ(version_at(target()), c.version_at_target);
    }
    EXPECT_EQ(fs::exists(backup()), c.backup_left);
    if (c.backup_left) {
      // The next attempt puts the old copy back before judging it.
      restore_interrupted_swap(target(), staging(), backup());
      EXPECT_EQ(version_at(target()), "1.0.0");
      EXPECT_FALSE(fs::exists(backup()));
    }
  }
}

// Only the state the swap leaves between its two renames is undone; anything else under the
// backup name is a leftover, never promoted to the tool's place.
TEST(RestoreInterruptedSwap, RestoresOnlyTheOldCopyOfASwapCutShort) {
  struct Case {
    const char* name;
    std::string backup;   // "" none, "half" a half-deleted copy, else the bundle id of a copy
    std::string staging;  // "" none, else the bundle id of the new copy
    bool target;          // something is at the target already
    bool restored;
  };
  const std::vector<Case> cases = {
      {"cut between the renames", "app.ambrel", "app.ambrel", false, true},
      {"a foreign app at the backup name", "com.elsewhere", "app.ambrel", false, false},
      {"a half-deleted copy at the backup name", "half", "app.ambrel", false, false},
      {"no new copy beside it", "app.ambrel", "", false, false},
      {"the target is in place", "app.ambrel", "app.ambrel", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / "Ambrel.app";
    const fs::path staging = staging_path(dir.path(), "Ambrel.app");
    const fs::path backup = backup_path(dir.path(), "Ambrel.app");
    if (c.backup == "half") {
      fs::create_directories(backup / "Contents/Resources");
    } else if (!c.backup.empty()) {
      (void)testing::build_app(dir.path(), AppPlan{.bundle_name = backup.filename().string(),
                                                   .bundle_id = c.backup,
                                                   .version = "1.0.0"});
    }
    if (!c.staging.empty()) {
      (void)testing::build_app(dir.path(), AppPlan{.bundle_name = staging.filename().string(),
                                                   .bundle_id = c.staging,
                                                   .version = "2.0.0"});
    }
    if (c.target) fs::create_directories(target / "Contents");
    restore_interrupted_swap(target, staging, backup);
    EXPECT_EQ(fs::exists(backup), !c.restored);
    if (c.restored) {
      EXPECT_EQ(version_at(target), "1.0.0");
    } else if (!c.target) {
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

TEST(CheckInstallTarget, AWriteTestFolderLeftBehindBlocksNothing) {
  TempDir dir;
  const fs::path root = dir / "Applications";
  const fs::path stale = root / (".tolv-write-test-" + std::to_string(::getpid()));
  fs::create_directories(stale);
  const auto check = check_install_target(system_tool_paths(), root, ambrel(), "1.0.0");
  EXPECT_TRUE(check) << check.error();
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root), {}), std::vector<fs::path>{stale});
}

TEST(RemoveLeftovers, RemovesTreesFilesAndLinksAndIgnoresWhatIsMissing) {
  TempDir dir;
  (void)testing::build_app(dir.path(), AppPlan{.bundle_name = ".Ambrel.app.tolv-new"});
  fs::create_symlink(dir / "elsewhere", dir / ".Ambrel.app.tolv-old");
  fs::create_directories(dir / "elsewhere");
  ASSERT_TRUE(remove_leftovers(dir / ".Ambrel.app.tolv-new", dir / ".Ambrel.app.tolv-old"));
  EXPECT_FALSE(fs::exists(dir / ".Ambrel.app.tolv-new"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".Ambrel.app.tolv-old")));
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere"));
  EXPECT_TRUE(remove_leftovers(dir / ".Ambrel.app.tolv-new", dir / ".Ambrel.app.tolv-old"));
}

}  // namespace
}  // namespace tolvane
