#include "platform/hdiutil_create.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_tools.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// An hdiutil that answers busy for its first `busy` runs, then `then` ("ok" or another
// failure); each run is logged and leaves a partial image behind, as a failed create may.
fs::path scripted_hdiutil(const TempDir& dir, int busy, const std::string& then) {
  const fs::path count = dir / "runs";
  const std::string image = (dir / "out.dmg").string();
  std::string script = "n=$(cat '" + count.string() + "' 2>/dev/null || echo 0)\n" +
                       "n=$((n + 1)); echo \"$n\" > '" + count.string() + "'\n" + "[ -e '" + image +
                       "' ] && echo 'output exists' >&2 && exit 1\n" + "echo partial > '" + image +
                       "'\n" + "if [ \"$n\" -le " + std::to_string(busy) +
                       " ]; then echo 'hdiutil: create failed - Resource busy' >&2; exit 1; fi\n";
  script += then == "ok" ? std::string("echo image >'" + image + "'\nexit 0\n")
                         : "echo '" + then + "' >&2\nexit 1\n";
  return testing::write_script(dir / "bin/hdiutil", script);
}

TEST(CreateDiskImage, TriesAgainOnlyWhileTheSystemIsBusy) {
  struct Case {
    const char* name;
    int busy;
    std::string then;
    int runs;
    std::string error;  // empty: the image is made
  };
  const std::vector<Case> cases = {
      {"made at once", 0, "ok", 1, ""},
      {"busy twice, then made", 2, "ok", 3, ""},
      {"busy every time", 9, "ok", 4, "hdiutil: create failed - Resource busy"},
      {"another failure is not tried again", 0, "hdiutil: create failed - No space left on device",
       1, "hdiutil: create failed - No space left on device"},
      {"busy, then another failure", 1, "hdiutil: create failed - Permission denied", 2,
       "hdiutil: create failed - Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path hdiutil = scripted_hdiutil(dir, c.busy, c.then);
    const fs::path image = dir / "out.dmg";
    const auto made =
        create_disk_image(hdiutil, {"create", image.string()}, image,
                          BusyRetry{.attempts = 4, .pause = std::chrono::milliseconds(1)});
    EXPECT_EQ(testing::read_text(dir / "runs"), std::to_string(c.runs) + "\n");
    if (c.error.empty()) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(testing::read_text(image), "image\n");
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), hdiutil.string() + " " + c.error);
    }
  }
}

}  // namespace
}  // namespace tolvane
