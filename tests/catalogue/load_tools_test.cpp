#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plist_files.h"
#include "store_builder.h"
#include "temp_folder.h"
#include "trust/release.h"
#include "trust/status.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::Reply;
using testing::Signer;
using testing::StorePlan;
using testing::TestStore;
using testing::tool;

const std::string kUnreadable =
    "The signed list is missing, unsigned or invalid. Nothing was accepted.";

StorePlan three_tools() {
  StorePlan plan;
  plan.tools = {tool("ambrel", "1.2.0"), tool("dovrik", "2.0.0"), tool("nessel", "0.9.1")};
  return plan;
}

TEST(LoadToolsOverHttps, AnUnreachableManifestStaysWithItsTool) {
  auto plan = three_tools();
  plan.tools[1].manifest.reply = Reply{.status = 404};
  TestStore store(plan);
  const auto config = store.config();

  const auto listing = load_tools(config, "stable");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ((*listing)[0].entry.id, "ambrel");
  EXPECT_EQ((*listing)[1].entry.id, "dovrik");
  EXPECT_EQ((*listing)[2].entry.id, "nessel");
  ASSERT_FALSE((*listing)[1].release.has_value());
  EXPECT_EQ((*listing)[1].release.error(), "The server answered HTTP 404.");

  const auto& ambrel = (*listing)[0];
  ASSERT_TRUE(ambrel.release.has_value()) << ambrel.release.error();
  const std::string file = "Ambrel-1.2.0-macOS-x64.dmg";
  EXPECT_EQ(ambrel.release->version, "1.2.0");
  EXPECT_EQ(ambrel.release->file_name, file);
  EXPECT_EQ(ambrel.release->url, store.package_url("ambrel", file));
  EXPECT_EQ(ambrel.release->sha256, testing::sha256_hex(store.package_bytes("ambrel", file)));
  EXPECT_EQ(ambrel.release->size, store.package_bytes("ambrel", file).size());
  ASSERT_TRUE((*listing)[2].release.has_value()) << (*listing)[2].release.error();
  EXPECT_EQ((*listing)[2].release->version, "0.9.1");
}

// Answers arrive in any order: each outcome stays with its own tool, in list order.
TEST(LoadToolsOverHttps, ManyToolsEachKeepTheirOwnOutcome) {
  constexpr std::size_t kTools = 100;
  StorePlan plan;
  for (std::size_t i = 0; i < kTools; ++i) {
    plan.tools.push_back(tool("tool" + std::to_string(i), "1." + std::to_string(i) + ".0"));
    if (i % 7 == 3) plan.tools.back().manifest.reply = Reply{.status = 500 + static_cast<int>(i)};
  }
  TestStore store(plan);
  const auto config = store.config();
  const auto listing = load_tools(config, "stable");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  ASSERT_EQ(listing->size(), kTools);
  for (std::size_t i = 0; i < kTools; ++i) {
    SCOPED_TRACE(i);
    const auto& item = (*listing)[i];
    EXPECT_EQ(item.entry.id, "tool" + std::to_string(i));
    if (i % 7 == 3) {
      EXPECT_EQ(item.release.has_value() ? "released" : item.release.error(),
                "The server answered HTTP " + std::to_string(500 + i) + ".");
    } else {
      EXPECT_EQ(item.release.has_value() ? item.release->version : item.release.error(),
                "1." + std::to_string(i) + ".0");
    }
  }
}

TEST(LoadToolsOverHttps, ManifestFaultsBelongToOneTool) {
  struct Row {
    std::string what;
    std::function<void(testing::ToolPlan&)> fault;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"signed with the list key", [](auto& t) { t.manifest.signer = Signer::list; },
       "The app's signed manifest is missing, unsigned or invalid. Refused."},
      {"an extra member", [](auto& t) { t.manifest.edit = [](json& m) { m["notes"] = "new"; }; },
       "The app's signed manifest has an unsupported format. Refused."},
      {"an extra member in a package entry",
       [](auto& t) { t.manifest.edit = [](json& m) { m["artifacts"][0]["notes"] = "x"; }; },
       "The app's signed manifest has an invalid package entry. Refused."},
      {"only a Windows package",
       [](auto& t) { t.artifacts = {{.platform = "windows", .architecture = "x64"}}; },
       "Version 2.0.0 has no package for macos x86_64."},
      {"the server's answer is not a document", [](auto& t) { t.manifest.raw = "<html/>"; },
       "The app's signed manifest is missing, unsigned or invalid. Refused."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto plan = three_tools();
    row.fault(plan.tools[1]);
    TestStore store(plan);
    const auto listing = load_tools(store.config(), "stable");
    ASSERT_TRUE(listing.has_value()) << listing.error();
    ASSERT_EQ(listing->size(), 3u);
    EXPECT_TRUE((*listing)[0].release.has_value());
    ASSERT_FALSE((*listing)[1].release.has_value());
    EXPECT_EQ((*listing)[1].release.error(), row.error);
    EXPECT_TRUE((*listing)[2].release.has_value());
  }
}

TEST(LoadToolsOverHttps, ListFaultsRefuseTheWholeList) {
  struct Row {
    std::string what;
    std::function<void(StorePlan&)> fault;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"no list on the server", [](auto& s) { s.list.reply = Reply{.status = 404}; },
       "The server answered HTTP 404."},
      {"signed by a stranger", [](auto& s) { s.list.signer = Signer::stranger; }, kUnreadable},
      {"a list of the early channel",
       [](auto& s) { s.list.edit = [](json& l) { l["channel"] = "early"; }; },
       "The signed list is for channel 'early', not 'stable'."},
      {"a switched-off tool with a bad key",
       [](auto& s) {
         s.tools[2].enabled = false;
         s.tools[2].edit_entry = [](json& e) { e["public_key"] = "AAAA"; };
       },
       "The signed list has an invalid app key."},
      {"an entry with an extra member",
       [](auto& s) { s.tools[0].edit_entry = [](json& e) { e["beta"] = true; }; },
       "The signed list has an unsupported format (unknown member 'beta' in apps[0])."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto plan = three_tools();
    row.fault(plan);
    TestStore store(plan);
    const auto listing = load_tools(store.config(), "stable");
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error(), row.error);
  }
}

TEST(LoadToolsOverHttps, FetchesTheRequestedChannelsList) {
  StorePlan plan = three_tools();
  plan.channels = {"stable", "early"};
  plan.tools[0].enabled = false;
  TestStore store(plan);
  const auto config = store.config();
  const auto early = fetch_tool_list(config, "early");
  ASSERT_TRUE(early.has_value()) << early.error();
  EXPECT_EQ(early->channel, "early");
  EXPECT_EQ(early->apps.size(), 3u) << "switched-off tools stay in the list itself";
  EXPECT_EQ(store.server().request_count("/packages/latest-early.json"), 1u);
  EXPECT_EQ(store.server().request_count("/packages/latest-stable.json"), 0u);
  const auto listing = load_tools(config, "early");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_EQ(listing->size(), 2u);
  EXPECT_EQ(store.server().request_count("/packages/ambrel/manifest.json"), 0u);
}

std::chrono::milliseconds timed_load(const StoreConfig& config, std::size_t tools) {
  const auto start = std::chrono::steady_clock::now();
  const auto listing = load_tools(config, "stable");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(listing.has_value()) << listing.error();
  if (listing) {
    EXPECT_EQ(listing->size(), tools);
    for (const auto& item : *listing) EXPECT_TRUE(item.release.has_value());
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
}

// The slowest manifest, not the sum of all, sets the time of the load. The same load without
// the delays is the baseline, so that a busy machine's TLS work does not count as waiting.
TEST(LoadToolsOverHttps, ManifestsAreFetchedInParallel) {
  constexpr auto kDelay = std::chrono::milliseconds(300);
  StorePlan plan;
  for (const char* id : {"ambrel", "tessary", "lumbra", "dovrik", "nessel"}) {
    plan.tools.push_back(tool(id));
  }
  TestStore store(plan);
  const auto config = store.config();
  const auto baseline = timed_load(config, 5);

  for (auto& t : plan.tools) t.manifest.delay = kDelay;
  store.publish(plan);
  const auto delayed = timed_load(config, 5);
  EXPECT_GE(delayed, kDelay);
  EXPECT_LT(delayed - baseline, 3 * kDelay)
      << "five manifests held " << kDelay.count() << " ms each took " << delayed.count()
      << " ms against " << baseline.count() << " ms without the hold";
}

TEST(LoadToolsOverHttps, StatusOfAnInstalledToolWhoseManifestFailed) {
  testing::TempFolder temp;
  auto plan = three_tools();
  plan.tools[0].manifest.reply = Reply{.status = 503};
  TestStore store(plan);
  testing::make_app(temp / "Ambrel.app", {{"CFBundleIdentifier", "app.ambrel"},
                                          {"CFBundleShortVersionString", "1.1.0"}});
  testing::make_app(temp / "Dovrik.app", {{"CFBundleIdentifier", "app.dovrik"},
                                          {"CFBundleShortVersionString", "2.0.0"}});

  const auto listing = load_tools(store.config(), "stable");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  const auto tools = system_tool_paths();
  const auto ambrel = tool_status_for((*listing)[0], temp.path());
  EXPECT_EQ(ambrel.status, "unavailable");
  EXPECT_EQ(ambrel.installed, "1.1.0");
  EXPECT_EQ(ambrel.error, "The server answered HTTP 503.");
  const auto dovrik = tool_status_for((*listing)[1], temp.path());
  EXPECT_EQ(dovrik.status, "up_to_date");
  EXPECT_EQ(dovrik.latest, "2.0.0");
  const auto nessel = tool_status_for((*listing)[2], temp.path());
  EXPECT_EQ(nessel.status, "not_installed");
  EXPECT_EQ(nessel.latest, "0.9.1");
}

}  // namespace
}  // namespace tolvane
