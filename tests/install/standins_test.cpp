#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_builder.h"
#include "platform/tool_paths.h"
#include "platform/tool_runner.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppSpec;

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
  fs::path write_image(const std::vector<AppSpec>& apps) {
    const std::string bytes = testing::build_image(dir, apps);
    std::ofstream(dir / "pkg.dmg", std::ios::binary) << bytes;
    return dir / "pkg.dmg";
  }

  ToolPaths tools = system_tool_paths();
  fs::path dir;
};

TEST_F(StandinsTest, AttachUnpacksReadOnlyTreeThatVerifiesAndDetachEmptiesIt) {
  ASSERT_TRUE(attach(write_image({AppSpec{}})).has_value());
  const fs::path app = dir / "mp/Ambrel.app";
  EXPECT_TRUE(fs::is_regular_file(dir / "mp/Read Me.txt"));
  EXPECT_TRUE(fs::is_symlink(app / "Contents/Resources/current"));
  EXPECT_EQ(fs::read_symlink(app / "Contents/Resources/current"), "notes.txt");
  struct stat st {};
  ASSERT_EQ(::stat((app / "Contents/MacOS/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0555u);
  ASSERT_EQ(::stat((app / "Contents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  EXPECT_TRUE(run_tool(tools.codesign, {"--verify", "--deep", "--strict", app.string()}));
  EXPECT_TRUE(run_tool(tools.spctl, {"--assess", "--type", "execute", app.string()}));

  // A copy keeps links and execute bits and is the owner's to change again.
  const fs::path copy = dir / "copy/Ambrel.app";
  ASSERT_TRUE(run_tool(tools.ditto, {app.string(), copy.string()}));
  EXPECT_TRUE(fs::is_symlink(copy / "Contents/Resources/current"));
  ASSERT_EQ(::stat((copy / "Contents/MacOS/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(run_tool(tools.codesign, {"--verify", "--deep", "--strict", copy.string()}));
  EXPECT_TRUE(run_tool(tools.spctl, {"--assess", "--type", "execute", copy.string()}));

  ASSERT_TRUE(run_tool(tools.hdiutil, {"detach", "-quiet", (dir / "mp").string()}));
  EXPECT_TRUE(fs::is_directory(dir / "mp"));
  EXPECT_TRUE(fs::is_empty(dir / "mp"));
}

TEST_F(StandinsTest, AttachRefusesWhatIsNoImageAndABusyMountPoint) {
  std::ofstream(dir / "junk.dmg") << "this is not a disk image";
  auto r = attach(dir / "junk.dmg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tools.hdiutil.string() + " hdiutil: attach failed - image not recognized");
  EXPECT_TRUE(fs::is_empty(dir / "mp"));

  const fs::path image = write_image({AppSpec{}});
  ASSERT_TRUE(attach(image));
  r = attach(image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tools.hdiutil.string() + " hdiutil: attach failed - Resource busy");
}

TEST_F(StandinsTest, SignatureAndAssessmentFailures) {
  struct Case {
    const char* name;
    AppSpec plan;
    bool remove_sealed_file;
    std::string codesign_error;  // empty: verifies
    bool assessed;
  };
  const std::string sealed = "a sealed resource is missing or invalid";
  const std::vector<Case> cases = {
      {"good", AppSpec{}, false, "", true},
      {"no seal", AppSpec{.seal = false}, false, "code object is not signed at all", false},
      {"changed file", AppSpec{.tamper = true}, false, sealed, false},
      {"added file", AppSpec{.extra_file = true}, false, sealed, false},
      {"missing file", AppSpec{}, true, sealed, false},
      {"no ticket", AppSpec{.ticket = false}, false, "", false},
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
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(),
                tools.codesign.string() + " " + app.string() + ": " + c.codesign_error);
    }
    const auto assessed = run_tool(tools.spctl, {"--assess", "--type", "execute", app.string()});
    EXPECT_EQ(assessed.has_value(), c.assessed);
    if (!c.assessed) {
      EXPECT_EQ(assessed.error(), tools.spctl.string() + " " + app.string() + ": rejected");
    }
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

TEST_F(StandinsTest, DetachOfAMissingMountPointFails) {
  const auto r = run_tool(tools.hdiutil, {"detach", "-quiet", (dir / "nothing").string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            tools.hdiutil.string() + " hdiutil: detach failed - No such file or directory");
}

}  // namespace
}  // namespace tolvane
