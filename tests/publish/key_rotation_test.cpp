// Changing keys without a client ever seeing a tool "unavailable": a build that carries the next
// list key accepts the list and details signed with either key, and a tool key changes through
// tolvane-publish rotate-tool-key with its two files uploaded in the order it names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_builder.h"
#include "publish_runner.h"
#include "store_builder.h"
#include "temp_folder.h"
#include "trust/details.h"
#include "trust/release.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using ::testing::HasSubstr;

const nlohmann::json kDetails = {{"format_version", 1},           {"app_id", "ambrel"},
                                 {"released", "2026-11-24"},      {"version", "1.0.0"},
                                 {"notes", {"First release."}},   {"needs", "macOS 11 or later"},
                                 {"platforms", {"macOS (Intel)"}}};

// The list and the details signed with `key`.
StorePlan signed_with(const KeyPair& key) {
  StorePlan plan;
  plan.list_key = key;
  plan.tools.push_back(tool("ambrel"));
  plan.tools[0].details = kDetails;
  return plan;
}

// What a client built with these settings answers: the tool's release version and whether its
// details were read, or the list's refusal.
std::string client_sees(const TestStore& store, const std::string& list_key,
                        const std::string& next_list_key) {
  tolvane::StoreSettings settings = store.settings();
  settings.list_key = list_key;
  settings.next_list_key = next_list_key;
  const tolvane::StoreConfig config = tolvane::store_config(settings);
  auto listed = tolvane::load_tools(config, "stable");
  if (!listed) return listed.error();
  if (listed->size() != 1 || !listed->front().release) return "no release";
  auto details = tolvane::app_info(config, "stable", "ambrel");
  return listed->front().release->version + (details ? " with details" : " " + details.error());
}

TEST(KeyRotation, ABuildWithTheNextListKeyAcceptsEitherKey) {
  const KeyPair current = KeyPair::generate();
  const KeyPair next = KeyPair::generate();
  const KeyPair stranger = KeyPair::generate();
  const std::string refused =
      "The signed list is missing, unsigned or invalid. Nothing was accepted.";
  TestStore store(signed_with(current));
  const std::string a = current.public_base64();
  const std::string b = next.public_base64();

  EXPECT_EQ(client_sees(store, a, ""), "1.0.0 with details");
  EXPECT_EQ(client_sees(store, a, b), "1.0.0 with details");

  // Once the store is signed with the next key, only builds that carry it read it.
  store.publish(signed_with(next));
  EXPECT_EQ(client_sees(store, a, ""), refused);
  EXPECT_EQ(client_sees(store, a, b), "1.0.0 with details");
  EXPECT_EQ(client_sees(store, b, ""), "1.0.0 with details");

  // Two keys widen nothing else: a stranger's signature is still the list key's refusal.
  store.publish(signed_with(stranger));
  EXPECT_EQ(client_sees(store, a, b), refused);
}

// A store folder made with tolvane-publish and "uploaded" file by file to a server on this
// computer, so each moment of an upload can be read as a client reads it.
class ToolKeyRotation : public ::testing::Test {
 protected:
  Outcome publish(const std::vector<std::string>& args) {
    return run_program(TOLVANE_PUBLISH, args, dir_);
  }
  std::string key_text(const std::string& name) {
    const Outcome r = publish({"keygen", (dir_ / "keys" / name).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  void upload(const std::string& relative) {
    server_.serve("/" + relative, slurp(dir_ / "store" / relative));
  }
  // The tool as a client sees it now: its release version, or why it is unavailable.
  std::string client_sees() {
    const tolvane::StoreConfig config =
        tolvane::store_config({server_.url("/packages"), list_key_, server_.root_pem()});
    auto listed = tolvane::load_tools(config, "stable");
    if (!listed) return listed.error();
    if (listed->size() != 1) return "not listed";
    const auto& release = listed->front().release;
    return release ? release->version : release.error();
  }

  std::string secret(const std::string& name) const {
    return (dir_ / "keys" / (name + ".secret")).string();
  }
  // Keys, and a stable list naming Ambrel, signed into dir_/store; answers the store's base.
  std::string make_store() {
    fs::create_directories(dir_ / "keys");
    fs::create_directories(dir_ / "store/packages");
    list_key_ = key_text("list");
    key_text("ambrel");
    key_text("ambrel-2");
    const std::string base = server_.url("/packages");
    spit(dir_ / "stable.json", nlohmann::json{{"channel", "stable"},
                                              {"apps",
                                               {{{"id", "ambrel"},
                                                 {"name", "Ambrel"},
                                                 {"summary", "Colour picker."},
                                                 {"package_prefix", "Ambrel"},
                                                 {"bundle_name", "Ambrel.app"},
                                                 {"manifest_url", base + "/ambrel/manifest.json"},
                                                 {"public_key_file", "keys/ambrel.pub"}}}}}
                                   .dump());
    const Outcome listed = publish({"list", "--key", secret("list"), "--out",
                                    (dir_ / "store/packages/latest-stable.json").string(),
                                    (dir_ / "stable.json").string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return base;
  }

  TempFolder temp_;
  const fs::path dir_ = temp_.path();
  HttpsTestServer server_;
  std::string list_key_;
};

TEST_F(ToolKeyRotation, UploadedInTheOrderItNamesNoClientSeesTheToolUnavailable) {
  const std::string base = make_store();
  if (skip_row_here("a released app", AppPlan{})) return;
  const fs::path app = build_app(dir_ / "build", AppPlan{});
  const Outcome released = publish({"release", "--key", secret("ambrel"), "--tool", "ambrel",
                                    "--store", (dir_ / "store").string(), app.string()});
  ASSERT_EQ(released.status, 0) << released.err;
  for (const char* file : {"packages/ambrel/Ambrel-1.0.0-macOS-x64.dmg",
                           "packages/ambrel/manifest.json", "packages/latest-stable.json"}) {
    upload(file);
  }
  ASSERT_EQ(client_sees(), "1.0.0");
  const std::string old_list = slurp(dir_ / "store/packages/latest-stable.json");

  const Outcome rotated =
      publish({"rotate-tool-key", "--key", secret("ambrel-2"), "--list-secret", secret("list"),
               "--tool", "ambrel", "--store", (dir_ / "store").string(), "--manifest-url",
               base + "/ambrel/manifest-2.json"});
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  ASSERT_THAT(rotated.out,
              HasSubstr("Upload, in this order:\n  1. packages/ambrel/manifest-2.json\n"
                        "  2. packages/latest-stable.json\n"));

  // The other order first, to show it matters: the new list names a manifest not yet there.
  upload("packages/latest-stable.json");
  EXPECT_EQ(client_sees(), "The server answered HTTP 404.");
  server_.serve("/packages/latest-stable.json", old_list);

  // The order named: after each upload every client still installs.
  upload("packages/ambrel/manifest-2.json");
  EXPECT_EQ(client_sees(), "1.0.0");
  upload("packages/latest-stable.json");
  EXPECT_EQ(client_sees(), "1.0.0");
  // A client that read the old list just before the list's upload reads its manifest after.
  tolvane::AppEntry old_entry;
  old_entry.id = "ambrel";
  old_entry.package_prefix = "Ambrel";
  old_entry.bundle_name = "Ambrel.app";
  old_entry.manifest_url = base + "/ambrel/manifest.json";
  old_entry.public_key = slurp(dir_ / "keys/ambrel.pub").substr(0, 44);
  const tolvane::StoreConfig config =
      tolvane::store_config({server_.url("/packages"), list_key_, server_.root_pem()});
  const auto late = tolvane::check_release(config, old_entry, "macos", "x86_64");
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(late->version, "1.0.0");

  // From now on releases are signed with the new key; the old one is refused.
  const Outcome old_key = publish({"release", "--key", secret("ambrel"), "--tool", "ambrel",
                                   "--store", (dir_ / "store").string(), "--force", app.string()});
  EXPECT_EQ(old_key.status, 1);
  EXPECT_EQ(old_key.err,
            "tolvane-publish: That key is not the one the stable list names for ambrel; clients "
            "would refuse the manifest it signs (rotate-tool-key changes it).\n");
}

TEST_F(ToolKeyRotation, AReleaseAClientWouldRefuseLeavesTheStoreAsItWas) {
  make_store();
  if (skip_row_here("a released app", AppPlan{})) return;
  const fs::path app = build_app(dir_ / "build", AppPlan{});
  ASSERT_EQ(publish({"release", "--key", secret("ambrel"), "--tool", "ambrel", "--store",
                     (dir_ / "store").string(), app.string()})
                .status,
            0);
  const std::string manifest = slurp(dir_ / "store/packages/ambrel/manifest.json");

  // The next version carries a link out of its bundle, which strict verification refuses.
  spit(app / "Contents/Info.plist",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
       "<string>app.ambrel</string><key>CFBundleShortVersionString</key><string>1.1.0</string>"
       "</dict></plist>\n");
  fs::create_symlink("/etc/hosts", app / "Contents/Resources/hosts");
  const Outcome refused = publish({"release", "--key", secret("ambrel"), "--tool", "ambrel",
                                   "--store", (dir_ / "store").string(), app.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("tolvane-publish: The release was refused as a client would "
                                     "refuse it: The app's signature does not verify ("));
  EXPECT_THAT(refused.err, HasSubstr(" Nothing was written to the store.\n"));
  EXPECT_EQ(slurp(dir_ / "store/packages/ambrel/manifest.json"), manifest);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_ / "store/packages/ambrel")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Ambrel-1.0.0-macOS-x64.dmg", "manifest.json"}));
}

}  // namespace
