#include "core/data_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/identity.h"

namespace tolvane {
namespace {

TEST(DataDir, HomeVariableFirstThenAccountThenWorkingFolder) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> account;
    std::string expected;
  };
  const std::string tail = "/Library/Application Support/com.tolvane.app";
  const std::vector<Case> cases = {
      {"/Users/ana", "/home/other", "/Users/ana" + tail},
      {"", "/home/ana", "/home/ana" + tail},
      {std::nullopt, "/home/ana", "/home/ana" + tail},
      {std::nullopt, "", "."},
      {"", std::nullopt, "."},
      {"relative", std::nullopt, "relative" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("<unset>") + " / " + c.account.value_or("<none>"));
    EXPECT_EQ(data_dir_for(c.home, c.account).string(), c.expected);
  }
}

TEST(Identity, WindowAndPolicyAreTheProductsOwn) {
  const WindowConfig window = main_window_config();
  EXPECT_EQ(window.title, "Tolvane");
  EXPECT_EQ(window.entry, "index.html");
  EXPECT_EQ(std::vector<int>({window.width, window.height, window.min_width, window.min_height}),
            std::vector<int>({900, 660, 760, 560}));
  EXPECT_EQ(kContentPolicy, "default-src 'self'; style-src 'self' 'unsafe-inline'");
}

}  // namespace
}  // namespace tolvane
