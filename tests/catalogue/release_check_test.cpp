#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_fetcher.h"
#include "store_builder.h"
#include "trust/base64.h"
#include "trust/release.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FakeFetcher;
using testing::KeyPair;
using testing::signed_envelope;

const std::string kManifestUrl = "https://store.tolvane.app/packages/ambrel/manifest.json";
const std::string kSha = std::string(64, 'a');

json package(const std::string& platform, const std::string& architecture,
             const std::string& filename) {
  return {{"platform", platform}, {"architecture", architecture},
          {"filename", filename}, {"sha256", kSha},
          {"size", 1000},         {"url", "https://cdn.tolvane.app/" + filename}};
}

// Version 1.2.0 with a Windows package and this computer's (macOS Intel) package.
json valid_manifest() {
  return {{"format_version", 1},
          {"version", "1.2.0"},
          {"artifacts", json::array({package("windows", "x64", "Ambrel-1.2.0-Windows-x64.msi"),
                                     package("macos", "x86_64", "Ambrel-1.2.0-macOS-x64.dmg")})}};
}

// 32 bytes that decode as base64 but are no Ed25519 public key.
std::string not_a_point() {
  std::array<unsigned char, 32> bytes{};
  for (unsigned char first = 1;; ++first) {
    bytes[0] = first;
    if (crypto_core_ed25519_is_valid_point(bytes.data()) == 0) return encode_base64(bytes);
  }
}

class CheckRelease : public ::testing::Test {
 protected:
  KeyPair list_key = KeyPair::generate();
  KeyPair tool_key = KeyPair::generate();
  FakeFetcher* fetcher = nullptr;
  StoreConfig config = testing::fake_store(fetcher, list_key.public_base64());
  AppEntry entry{
      "ambrel", "Ambrel", "", "Ambrel", "Ambrel.app", kManifestUrl, tool_key.public_base64(),
      true,     {}};

  Result<Release> check(const json& manifest, std::string_view os = kBuildOs,
                        std::string_view arch = kBuildArch) {
    fetcher->serve(kManifestUrl, signed_envelope(manifest, tool_key));
    return check_release(config, entry, os, arch);
  }
};

using Edit = std::function<void(json&)>;

struct Case {
  std::string what;
  Edit edit;
  std::string error;  // empty: accepted
};

Edit mac(const std::string& member, json value) {
  return [=](json& m) { m["artifacts"][1][member] = value; };
}

std::string refused(const std::string& reason) {
  return "The app's signed manifest " + reason + ". Refused.";
}

TEST_F(CheckRelease, EveryReasonInItsPlace) {
  const auto format = refused("has an unsupported format");
  const auto version = refused("has an unsupported version");
  const auto entry_reason = refused("has an invalid package entry");
  const auto file_name = refused("has an invalid package file name");
  const auto checksum = refused("has an invalid checksum");
  const auto size = refused("has an invalid package size");
  const auto unsupported = refused("lists an unsupported platform package");
  const auto twice = refused("lists a platform twice");
  const std::string no_package = "Version 1.2.0 has no package for macos x86_64.";
  const std::string not_plain =
      "An address in the signed list is not a plain https address. Refused.";

  const std::vector<Case> cases = {
      {"payload an array", [](json& m) { m = json::array(); }, format},
      {"extra member in the manifest", [](json& m) { m["notes"] = "x"; }, format},
      {"missing artifacts", [](json& m) { m.erase("artifacts"); }, format},
      {"format_version 1.0", [](json& m) { m["format_version"] = 1.0; }, format},
      {"format_version \"1\"", [](json& m) { m["format_version"] = "1"; }, format},
      {"format_version 2", [](json& m) { m["format_version"] = 2; }, format},
      {"version with a suffix", [](json& m) { m["version"] = "1.2.3-beta"; }, version},
      {"version a number", [](json& m) { m["version"] = 123; }, version},
      {"version of two parts", [](json& m) { m["version"] = "1.2"; }, version},
      {"artifacts an object", [](json& m) { m["artifacts"] = json::object(); },
       refused("has an invalid package list")},
      {"extra member in a package entry", mac("notes", "x"), entry_reason},
      {"package entry without url", [](json& m) { m["artifacts"][1].erase("url"); }, entry_reason},
      {"package entry a string", [](json& m) { m["artifacts"][0] = "x"; }, entry_reason},
      {"two manifest member names glued by a comma into one",
       [](json& m) {
         m["artifacts,format_version"] = 1;
         m.erase("artifacts");
         m.erase("format_version");
       },
       format},
      {"two package member names glued by a comma into one",
       [](json& m) {
         auto& mac_package = m["artifacts"][1];
         mac_package["architecture,filename"] = "x86_64";
         mac_package.erase("architecture");
         mac_package.erase("filename");
       },
       entry_reason},
      {"unknown platform", mac("platform", "linux"), unsupported},
      {"macOS with the Windows architecture name", mac("architecture", "x64"), unsupported},
      {"platform not a string", mac("platform", 5), unsupported},
      {"two arm64 packages, neither for this computer",
       [](json& m) {
         m["artifacts"].push_back(package("macos", "arm64", "Ambrel-1.2.0-macOS-arm64.dmg"));
         m["artifacts"].push_back(package("macos", "arm64", "Ambrel-macOS-arm64.dmg"));
       },
       twice},
      {"a repeat is found before its bad file name",
       [](json& m) { m["artifacts"].push_back(package("windows", "x64", "nope")); }, twice},
      {"Intel name with version ending in x64", mac("filename", "Ambrel-1.2.0-macOS-x64.dmg"), ""},
      {"Intel name without version ending in x86_64", mac("filename", "Ambrel-macOS-x86_64.dmg"),
       ""},
      {"Intel name with version ending in x86_64", mac("filename", "Ambrel-1.2.0-macOS-x86_64.dmg"),
       file_name},
      {"Intel name without version ending in x64", mac("filename", "Ambrel-macOS-x64.dmg"),
       file_name},
      {"name of another version", mac("filename", "Ambrel-1.2.1-macOS-x64.dmg"), file_name},
      {"name with another prefix", mac("filename", "ambrel-1.2.0-macOS-x64.dmg"), file_name},
      {"file name not a string", mac("filename", 1), file_name},
      {"bad name on the Windows package this computer never uses",
       [](json& m) { m["artifacts"][0]["filename"] = "Ambrel-1.2.0-Windows-x64.exe"; }, file_name},
      {"upper-case checksum", mac("sha256", std::string(64, 'A')), checksum},
      {"checksum of 63 characters", mac("sha256", std::string(63, 'a')), checksum},
      {"checksum of 65 characters", mac("sha256", std::string(65, 'a')), checksum},
      {"checksum with a non-hex letter", mac("sha256", std::string(63, 'a') + "g"), checksum},
      {"size 0", mac("size", 0), size},
      {"size 1", mac("size", 1), ""},
      {"size 1 GiB", mac("size", 1'073'741'824), ""},
      {"size 1 GiB and a byte", mac("size", 1'073'741'825), size},
      {"size -1", mac("size", -1), size},
      {"size 1.5", mac("size", 1.5), size},
      {"size as text", mac("size", "1000"), size},
      {"package over http", mac("url", "http://cdn.tolvane.app/a.dmg"), not_plain},
      {"Windows package over http",
       [](json& m) { m["artifacts"][0]["url"] = "http://cdn.tolvane.app/a.msi"; }, not_plain},
      {"only a Windows package", [](json& m) { m["artifacts"].erase(1); }, no_package},
      {"no packages at all", [](json& m) { m["artifacts"] = json::array(); }, no_package},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json manifest = valid_manifest();
    c.edit(manifest);
    const auto result = check(manifest);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(CheckRelease, ChoosesThisComputersPackage) {
  const auto result = check(valid_manifest());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->version, "1.2.0");
  EXPECT_EQ(result->file_name, "Ambrel-1.2.0-macOS-x64.dmg");
  EXPECT_EQ(result->url, "https://cdn.tolvane.app/Ambrel-1.2.0-macOS-x64.dmg");
  EXPECT_EQ(result->sha256, kSha);
  EXPECT_EQ(result->size, 1000u);

  json manifest = valid_manifest();
  manifest["artifacts"].push_back(package("macos", "arm64", "Ambrel-macOS-arm64.dmg"));
  const auto arm = check(manifest, "darwin", "aarch64");
  ASSERT_TRUE(arm.has_value()) << arm.error();
  EXPECT_EQ(arm->file_name, "Ambrel-macOS-arm64.dmg");
  const auto windows = check(manifest, "windows", "x86_64");
  ASSERT_TRUE(windows.has_value()) << windows.error();
  EXPECT_EQ(windows->file_name, "Ambrel-1.2.0-Windows-x64.msi");
  const auto other = check(manifest, "linux", "x86_64");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "Version 1.2.0 has no package for linux x64.");
}

TEST_F(CheckRelease, SignatureFailuresHideTheVerifiersText) {
  const std::string missing = "The app's signed manifest is missing, unsigned or invalid. Refused.";
  struct Signed {
    std::string what;
    std::function<std::string()> body;
  };
  const json manifest = valid_manifest();
  const std::vector<Signed> cases = {
      {"signed with the list key", [&] { return signed_envelope(manifest, list_key); }},
      {"signed with a stranger's key",
       [&] { return signed_envelope(manifest, KeyPair::generate()); }},
      {"not JSON", [] { return std::string("<html>"); }},
      {"over the size limit", [] { return std::string(65'537, ' '); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fetcher->serve(kManifestUrl, c.body());
    const auto result = check_release(config, entry, kBuildOs, kBuildArch);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), missing);
  }

  // A tool key that is no curve point refuses its manifest the same way.
  AppEntry broken = entry;
  broken.public_key = not_a_point();
  fetcher->serve(kManifestUrl, signed_envelope(manifest, tool_key));
  const auto result = check_release(config, broken, kBuildOs, kBuildArch);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), missing);
}

TEST_F(CheckRelease, FetchErrorPassesThrough) {
  fetcher->answer(kManifestUrl, [] {
    return Result<std::string>(
        fail("Could not reach the server. Check the internet connection and try again."));
  });
  const auto result = check_release(config, entry, kBuildOs, kBuildArch);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Could not reach the server. Check the internet connection and try again.");
}

TEST(NormalisePlatform, Table) {
  struct Row {
    std::string os, arch, platform, architecture;
  };
  const std::vector<Row> rows = {
      {"darwin", "aarch64", "macos", "arm64"}, {"darwin", "x86_64", "macos", "x86_64"},
      {"macos", "x86_64", "macos", "x86_64"},  {"macos", "arm64", "macos", "arm64"},
      {"windows", "x86_64", "windows", "x64"}, {"windows", "aarch64", "windows", "aarch64"},
      {"linux", "x86_64", "linux", "x64"},     {"freebsd", "riscv64", "freebsd", "riscv64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.os + "/" + row.arch);
    const auto pair = normalise_platform(row.os, row.arch);
    EXPECT_EQ(pair.platform, row.platform);
    EXPECT_EQ(pair.architecture, row.architecture);
  }
}

// A list of tools served by a fake fetcher, for the load's own behaviour.
class LoadTools : public ::testing::Test {
 protected:
  KeyPair list_key = KeyPair::generate();
  FakeFetcher* fetcher = nullptr;
  StoreConfig config = testing::fake_store(fetcher, list_key.public_base64());
  std::map<std::string, KeyPair> keys;

  json entry_for(const std::string& id, bool enabled = true) {
    keys.emplace(id, KeyPair::generate());
    return {{"id", id},
            {"name", id},
            {"summary", ""},
            {"package_prefix", "Ambrel"},
            {"bundle_name", id + ".app"},
            {"manifest_url", "https://store.tolvane.app/packages/" + id + "/manifest.json"},
            {"public_key", keys.at(id).public_base64()},
            {"enabled", enabled}};
  }
  void publish(const json& apps) {
    const json list = {{"format_version", 1}, {"channel", "stable"}, {"apps", apps}};
    fetcher->serve("https://store.tolvane.app/packages/latest-stable.json",
                   signed_envelope(list, list_key));
    for (const auto& app : apps) {
      const std::string id = app["id"];
      fetcher->serve(app["manifest_url"], signed_envelope(valid_manifest(), keys.at(id)));
    }
  }
  std::size_t manifest_fetches() const {
    std::size_t count = 0;
    for (const auto& call : fetcher->calls()) count += call.url.ends_with("manifest.json");
    return count;
  }
};

TEST_F(LoadTools, ListErrorIsTheLoadsError) {
  fetcher->serve(
      "https://store.tolvane.app/packages/latest-stable.json",
      signed_envelope(json{{"format_version", 2}, {"channel", "stable"}, {"apps", json::array()}},
                      list_key));
  const auto result = load_tools(config, "stable");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The signed list has an unsupported format version.");
}

TEST_F(LoadTools, EmptyOrAllSwitchedOffChecksNoManifest) {
  publish(json::array());
  auto result = load_tools(config, "stable");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->empty());

  publish(json::array({entry_for("ambrel", false), entry_for("dovrik", false)}));
  result = load_tools(config, "stable");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(manifest_fetches(), 0u);
}

TEST_F(LoadTools, DropsSwitchedOffToolsAndKeepsOrder) {
  publish(json::array(
      {entry_for("nessel"), entry_for("ambrel", false), entry_for("dovrik"), entry_for("lumbra")}));
  const auto result = load_tools(config, "stable");
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[0].entry.id, "nessel");
  EXPECT_EQ((*result)[1].entry.id, "dovrik");
  EXPECT_EQ((*result)[2].entry.id, "lumbra");
  for (const auto& tool : *result) {
    ASSERT_TRUE(tool.release.has_value()) << tool.release.error();
    EXPECT_EQ(tool.release->version, "1.2.0");
  }
  EXPECT_EQ(manifest_fetches(), 3u);
}

TEST_F(LoadTools, AFetchThatThrowsGivesInternalErrorToItsToolOnly) {
  publish(json::array({entry_for("ambrel"), entry_for("dovrik"), entry_for("nessel")}));
  fetcher->answer("https://store.tolvane.app/packages/dovrik/manifest.json",
                  []() -> Result<std::string> { throw std::runtime_error("boom"); });
  const auto result = load_tools(config, "stable");
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->size(), 3u);
  EXPECT_TRUE((*result)[0].release.has_value());
  ASSERT_FALSE((*result)[1].release.has_value());
  EXPECT_EQ((*result)[1].release.error(), "Internal error.");
  EXPECT_TRUE((*result)[2].release.has_value());
}

}  // namespace
}  // namespace tolvane
