#include "core/data_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/window_config.h"
#include "platform/home_folder.h"
#include "settings/settings.h"

namespace tolvane {
namespace {

// One home serves both: HOME first, then the account's record, then the working folder.
TEST(HomeRule, TheDataFolderAndTheUserInstallFolderShareOneHome) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> account;
    std::string data_dir;
    std::string install_root;
  };
  const std::string tail = "/Library/Application Support/com.tolvane.app";
  const std::vector<Case> cases = {
      {"/Users/ana", "/home/other", "/Users/ana" + tail, "/Users/ana/Applications"},
      {"", "/home/ana", "/home/ana" + tail, "/home/ana/Applications"},
      {std::nullopt, "/home/ana", "/home/ana" + tail, "/home/ana/Applications"},
      {std::nullopt, "", ".", "Applications"},
      {"", std::nullopt, ".", "Applications"},
      {"relative", std::nullopt, "relative" + tail, "relative/Applications"},
  };
  Settings user = default_settings();
  user.install_location = "user";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("<unset>") + " / " + c.account.value_or("<none>"));
    const auto home = home_folder_for(c.home, c.account);
    EXPECT_EQ(data_dir_in(home).string(), c.data_dir);
    EXPECT_EQ(install_root_for(user, home).string(), c.install_root);
    EXPECT_EQ(install_root_for(default_settings(), home).string(), "/Applications");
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
