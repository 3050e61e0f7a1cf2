#include "core/state_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app_builder.h"
#include "platform/product.h"
#include "store_builder.h"
#include "temp_folder.h"

namespace tolvane {
namespace {

using nlohmann::ordered_json;

std::vector<std::string> member_names(const ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

// The home folder is a fresh folder for the test (the install folder "user" lives there).
class StateView : public ::testing::Test {
 protected:
  void store_settings(const std::string& text) {
    std::filesystem::create_directories(data_dir_);
    std::ofstream(data_dir_ / "settings.json") << text;
  }

  testing::TempFolder home_;
  std::filesystem::path data_dir_ = home_ / "data";
};

TEST_F(StateView, ComposesEveryListedToolWithAllMembersAndNulls) {
  store_settings(R"({"keep_apps_updated": false, "channel": "stable",
                     "install_location": "user", "theme": "dark"})");
  testing::StorePlan plan;
  plan.tools.push_back(testing::tool("ambrel", "1.0.0"));
  plan.tools.push_back(testing::tool("tessary", "2.0.0"));
  plan.tools[1].manifest.reply = testing::Reply{.status = 404};
  plan.tools.push_back(testing::tool("lumbra"));
  plan.tools[2].enabled = false;
  plan.tools.push_back(testing::tool("dovrik", "3.1.0"));
  plan.tools[3].details = nlohmann::json::object();
  testing::TestStore store(plan);

  const auto apps = home_ / "Applications";
  std::filesystem::create_directories(apps);
  testing::build_app(apps,
                     {.bundle_name = "Ambrel.app", .bundle_id = "app.ambrel", .version = "0.9.0"});
  testing::build_app(
      apps, {.bundle_name = "Tessary.app", .bundle_id = "app.tessary", .version = "1.2.0"});

  const AppState state = get_state(data_dir_, home_.path(), [&] { return store.config(); });
  const ordered_json json = to_json(state);

  EXPECT_EQ(member_names(json),
            (std::vector<std::string>{"catalogue_error", "apps", "settings", "platform", "data_dir",
                                      "install_root", "version"}));
  EXPECT_TRUE(json["catalogue_error"].is_null());
  EXPECT_EQ(json["settings"].dump(),
            R"({"keep_apps_updated":false,"channel":"stable","install_location":"user",)"
            R"("start_at_login":false,"theme":"dark"})");
  EXPECT_EQ(json["install_root"], apps.string());
  EXPECT_EQ(json["data_dir"], data_dir_.string());
  EXPECT_EQ(json["platform"], "macos x86_64");
  EXPECT_EQ(json["version"], kAppVersion);

  ASSERT_EQ(json["apps"].size(), 3u) << "the switched-off tool has no item";
  const std::vector<std::string> item_members = {"id",       "name",   "summary",   "bundle_name",
                                                 "has_info", "latest", "installed", "status",
                                                 "error",    "size"};
  for (const ordered_json& item : json["apps"]) {
    SCOPED_TRACE(item.dump());
    EXPECT_EQ(member_names(item), item_members);
  }
  const ordered_json& ambrel = json["apps"][0];
  const auto ambrel_size =
      store.manifest_payload("ambrel")["artifacts"][0]["size"].get<std::uint64_t>();
  EXPECT_EQ(ambrel["id"], "ambrel");
  EXPECT_EQ(ambrel["name"], "Ambrel");
  EXPECT_EQ(ambrel["bundle_name"], "Ambrel.app");
  EXPECT_EQ(ambrel["has_info"], false);
  EXPECT_EQ(ambrel["latest"], "1.0.0");
  EXPECT_EQ(ambrel["installed"], "0.9.0");
  EXPECT_EQ(ambrel["status"], "update_available");
  EXPECT_TRUE(ambrel["error"].is_null());
  EXPECT_EQ(ambrel["size"], ambrel_size);

  const ordered_json& tessary = json["apps"][1];
  EXPECT_EQ(tessary["id"], "tessary");
  EXPECT_EQ(tessary["status"], "unavailable");
  EXPECT_TRUE(tessary["error"].is_string());
  EXPECT_FALSE(tessary["error"].get<std::string>().empty());
  EXPECT_TRUE(tessary["latest"].is_null());
  EXPECT_TRUE(tessary["size"].is_null());
  EXPECT_EQ(tessary["installed"], "1.2.0") << "a failed manifest still shows the copy";

  const ordered_json& dovrik = json["apps"][2];
  EXPECT_EQ(dovrik["id"], "dovrik");
  EXPECT_EQ(dovrik["has_info"], true);
  EXPECT_EQ(dovrik["latest"], "3.1.0");
  EXPECT_TRUE(dovrik["installed"].is_null());
  EXPECT_EQ(dovrik["status"], "not_installed");
}

TEST_F(StateView, AListThatCannotBeLoadedLeavesEverythingElseFilled) {
  store_settings(R"({"keep_apps_updated": true, "channel": "early",
                     "install_location": "system", "start_at_login": true})");
  testing::StorePlan plan;  // publishes "stable" only: the early list is a 404
  plan.tools.push_back(testing::tool("ambrel"));
  testing::TestStore store(plan);

  const AppState state = get_state(data_dir_, home_.path(), [&] { return store.config(); });
  const ordered_json json = to_json(state);
  ASSERT_TRUE(json["catalogue_error"].is_string());
  EXPECT_FALSE(json["catalogue_error"].get<std::string>().empty());
  EXPECT_EQ(json["apps"], ordered_json::array());
  EXPECT_EQ(json["settings"].dump(),
            R"({"keep_apps_updated":true,"channel":"early","install_location":"system",)"
            R"("start_at_login":true,"theme":"system"})");
  EXPECT_EQ(json["install_root"], "/Applications");
  EXPECT_EQ(json["data_dir"], data_dir_.string());
  EXPECT_EQ(json["platform"], "macos x86_64");
  EXPECT_EQ(json["version"], kAppVersion);
}

TEST_F(StateView, AStoreThatThrowsIsReportedInsideTheRecord) {
  const AppState state = get_state(data_dir_, home_.path(), []() -> StoreConfig {
    throw std::runtime_error("no configuration");
  });
  EXPECT_EQ(state.catalogue_error, "The tool list could not be read: no configuration.");
  EXPECT_TRUE(state.apps.empty());
  EXPECT_EQ(state.settings, default_settings());
}

}  // namespace
}  // namespace tolvane
