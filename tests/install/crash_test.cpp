// An install run killed at each of its steps, and at every instant of the swap, never costs the
// person their app: a whole app, old or new, is at the target, and the next attempt cleans up
// and succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "platform/tool_runner.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppPlan;
using testing::InstallRunTest;
using testing::StoreTool;

class CrashTest : public InstallRunTest {
 protected:
  // Runs one install of "ambrel" in a process of its own that the given options arrange to be
  // killed; answers true when it died of SIGKILL.
  std::string version_at(const fs::path& app) {
    auto info = read_bundle_info(app);
    return info ? info->version : "unreadable";
  }
  bool run_killed(const std::vector<std::string>& options) {
    const int status = run_attempt(options, {"ambrel"});
    return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // A tool that kills the install run that started it, optionally after doing its job.
  fs::path killer(const std::string& name, bool do_the_job_first) {
    const fs::path real = tools.ditto.parent_path() / name;
    return testing::write_script(
        dir / "bin" / name,
        (do_the_job_first ? "'" + real.string() + "' \"$@\"\n" : "") + "kill -9 $PPID\nexit 1\n");
  }
};

TEST_F(CrashTest, KilledAtEachStepTheNextAttemptCleansUpAndSucceeds) {
  const fs::path target = root / "Ambrel.app";
  const fs::path staging = root / ".Ambrel.app.tolv-new";
  const fs::path backup = root / ".Ambrel.app.tolv-old";
  const fs::path package = data / "downloads/ambrel.ambrel-2.0.0-macOS-x64.dmg";
  const fs::path mount_point = data / "mnt/ambrel";
  struct Step {
    const char* name;
    std::vector<std::string> options;
    std::function<void()> expect_left;
    std::string at_target = "1.0.0";  // the version of the whole app the kill leaves there
  };
  const std::vector<Step> steps = {
      {"after the download",
       {"--tool", "hdiutil=" + killer("hdiutil", false).string()},
       [&] {
         EXPECT_TRUE(fs::is_regular_file(package));
         EXPECT_EQ(version_at_target(), "1.0.0");
       }},
      {"while mounted",
       {"--tool", "codesign=" + killer("codesign", false).string()},
       [&] {
         EXPECT_TRUE(fs::exists(mount_point / "Ambrel.app"));
         EXPECT_EQ(version_at_target(), "1.0.0");
       }},
      {"after the copy",
       {"--tool", "ditto=" + killer("ditto", true).string()},
       [&] {
         EXPECT_TRUE(fs::is_directory(staging));
         EXPECT_EQ(version_at_target(), "1.0.0");
       }},
      {"just before the swap",
       {"--kill-on-rename-to", target.string()},
       [&] { EXPECT_EQ(version_at(staging), "2.0.0"); }},
      {"just after the swap",
       {"--kill-after-rename-to", target.string()},
       [&] { EXPECT_EQ(version_at(staging), "1.0.0"); },
       "2.0.0"},
      {"with the old copy under the backup name",
       {"--kill-after-rename-to", backup.string()},
       [&] { EXPECT_EQ(version_at(backup), "1.0.0"); },
       "2.0.0"},
      {"half way through removing the old copy",
       {"--kill-after-rename-to", backup.string(), "--removals-before-kill", "3"},
       [&] { EXPECT_TRUE(fs::is_directory(backup / "Contents")); },
       "2.0.0"},
  };
  const StoreTool v2 = tool("2.0.0");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    fs::remove_all(target);
    install_copy("1.0.0");
    store.publish({v2});
    ASSERT_TRUE(run_killed(step.options));
    step.expect_left();
    EXPECT_EQ(version_at_target(), step.at_target);
    const auto seal = run_tool(tools.codesign, {"--verify", "--deep", "--strict", target.string()},
                               std::chrono::seconds(30));
    EXPECT_TRUE(seal) << seal.error();

    if (step.at_target == "2.0.0") {
      EXPECT_EQ(run_one("ambrel").message, "Ambrel 2.0.0 is already installed.");
      expect_clean();
      continue;
    }
    // A refused attempt after the crash still leaves the old app in place.
    std::string broken = v2.package;
    broken[0] ^= 0x01;
    store.server().serve(testing::InstallStore::package_path(v2), broken);
    auto r = run_one("ambrel");
    EXPECT_EQ(r.message, "Package SHA-256 does not match the signed manifest. Refused.");
    EXPECT_EQ(version_at_target(), "1.0.0");
    expect_clean();

    store.publish({v2});
    r = run_one("ambrel");
    EXPECT_EQ(r.message, "Updated Ambrel from 1.0.0 to 2.0.0.");
    EXPECT_EQ(version_at_target(), "2.0.0");
    EXPECT_FALSE(fs::exists(mount_point));
    expect_clean();
  }
}

}  // namespace
}  // namespace tolvane
