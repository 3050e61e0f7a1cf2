#include "trust/tool_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "trust/fetcher.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Strict base64 of 32 zero bytes: decodes fine, which is all the list itself checks.
const std::string kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

json entry(const std::string& id) {
  return {
      {"id", id},
      {"name", "Ambrel"},
      {"summary", "Keeps notes."},
      {"package_prefix", "Ambrel"},
      {"bundle_name", "Ambrel.app"},
      {"manifest_url", "https://store.tolvane.app/packages/" + id + "/manifest.json"},
      {"public_key", kKey},
      {"enabled", true},
  };
}

// Three valid entries on the stable channel; each case changes what it needs.
json valid_list() {
  return {{"format_version", 1},
          {"channel", "stable"},
          {"apps", json::array({entry("ambrel"), entry("dovrik"), entry("nessel")})}};
}

using Edit = std::function<void(json&)>;

struct Case {
  std::string what;
  Edit edit;
  std::string error;  // empty: accepted
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json payload = valid_list();
    c.edit(payload);
    const auto result = parse_tool_list(payload, "stable");
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

Edit set(std::size_t index, const std::string& member, json value) {
  return [=](json& p) { p["apps"][index][member] = value; };
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string unsupported(const std::string& description) {
  return "The signed list has an unsupported format (" + description + ").";
}

TEST(ParseToolList, ReaderRefusesUnknownMissingAndMistypedMembers) {
  run_cases({
      {"payload is an array", [](json& p) { p = json::array(); },
       unsupported("the payload is not an object")},
      {"missing channel", [](json& p) { p.erase("channel"); },
       unsupported("missing member 'channel'")},
      {"missing apps", [](json& p) { p.erase("apps"); }, unsupported("missing member 'apps'")},
      {"extra top-level member", [](json& p) { p["extra"] = 1; },
       unsupported("unknown member 'extra'")},
      {"format_version as the string \"1\"", [](json& p) { p["format_version"] = "1"; },
       unsupported("'format_version' must be an unsigned 32-bit integer")},
      {"format_version 1.0", [](json& p) { p["format_version"] = 1.0; },
       unsupported("'format_version' must be an unsigned 32-bit integer")},
      {"format_version -1", [](json& p) { p["format_version"] = -1; },
       unsupported("'format_version' must be an unsigned 32-bit integer")},
      {"format_version 2^32", [](json& p) { p["format_version"] = 4294967296ULL; },
       unsupported("'format_version' must be an unsigned 32-bit integer")},
      {"channel a number", [](json& p) { p["channel"] = 1; },
       unsupported("'channel' must be a string")},
      {"apps an object", [](json& p) { p["apps"] = json::object(); },
       unsupported("'apps' must be an array")},
      {"entry not an object", [](json& p) { p["apps"][1] = "ambrel"; },
       unsupported("apps[1] must be an object")},
      {"extra member in an entry", set(2, "extra", "x"),
       unsupported("unknown member 'extra' in apps[2]")},
      {"missing key in an entry", [](json& p) { p["apps"][0].erase("public_key"); },
       unsupported("missing member 'public_key' in apps[0]")},
      {"missing enabled", [](json& p) { p["apps"][1].erase("enabled"); },
       unsupported("missing member 'enabled' in apps[1]")},
      {"name a number", set(0, "name", 5), unsupported("'name' in apps[0] must be a string")},
      {"enabled a string", set(0, "enabled", "true"),
       unsupported("'enabled' in apps[0] must be a boolean")},
      {"info_url a number", set(1, "info_url", 7),
       unsupported("'info_url' in apps[1] must be a string or null")},
      {"member name with a line break stays on one line", set(0, "a\nb", 1),
       unsupported("unknown member 'a\\nb' in apps[0]")},
      {"reading comes before the version check",
       [](json& p) {
         p["format_version"] = 2;
         p["apps"][0]["extra"] = 1;
       },
       unsupported("unknown member 'extra' in apps[0]")},
  });
}

TEST(ParseToolList, VersionAndChannel) {
  run_cases({
      {"format_version 2", [](json& p) { p["format_version"] = 2; },
       "The signed list has an unsupported format version."},
      {"format_version 0", [](json& p) { p["format_version"] = 0; },
       "The signed list has an unsupported format version."},
      {"list of another channel", [](json& p) { p["channel"] = "early"; },
       "The signed list is for channel 'early', not 'stable'."},
      {"channel differs only in case", [](json& p) { p["channel"] = "Stable"; },
       "The signed list is for channel 'Stable', not 'stable'."},
      {"version is checked before the channel",
       [](json& p) {
         p["format_version"] = 3;
         p["channel"] = "early";
       },
       "The signed list has an unsupported format version."},
  });
}

TEST(ParseToolList, RefusedToolAnywhereInAnEntry) {
  const std::string refused = "Pimsey is not part of this list.";
  run_cases({
      {"in capitals in a summary", set(1, "summary", "Opens PIMSEY files."), refused},
      {"mixed case in a manifest address",
       set(0, "manifest_url", "https://store.tolvane.app/packages/PiMsEy/manifest.json"), refused},
      {"in the details address", set(2, "info_url", "https://pimsey.app/"), refused},
      {"in a switched-off entry",
       [](json& p) {
         p["apps"][2]["enabled"] = false;
         p["apps"][2]["name"] = "Pimsey";
       },
       refused},
      {"before the repeated-id check",
       [](json& p) {
         p["apps"][1]["id"] = "ambrel";
         p["apps"][1]["summary"] = "pimsey";
       },
       refused},
      {"before the entry checks", set(0, "id", "pimsey!"), refused},
      {"split across two members is not the word",
       [](json& p) {
         p["apps"][0]["name"] = "Pim";
         p["apps"][0]["summary"] = "sey";
       },
       ""},
      {"a non-ASCII capital is not lowered", set(0, "summary", "P\u0130MSEY"), ""},
      {"an escaped control character breaks the word", set(0, "summary", "pim\tsey"), ""},
  });
}

TEST(ParseToolList, RepeatedIds) {
  const std::string repeats = "The signed list repeats an app.";
  run_cases({
      {"same id twice", set(2, "id", "ambrel"), repeats},
      {"second copy with a bad key",
       [](json& p) {
         p["apps"][1]["id"] = "ambrel";
         p["apps"][1]["public_key"] = "bad";
       },
       repeats},
      {"second copy with a bad name and bundle",
       [](json& p) {
         p["apps"][1]["id"] = "ambrel";
         p["apps"][1]["name"] = "";
         p["apps"][1]["bundle_name"] = "Ambrel";
       },
       repeats},
      {"ids differing only in case are different", set(1, "id", "Ambrel"), ""},
  });
}

TEST(ParseToolList, EntryFields) {
  const std::string invalid = "The signed list has an invalid app entry.";
  // "é" is two bytes: lengths count bytes, not characters.
  run_cases({
      {"empty id", set(0, "id", ""), invalid},
      {"id of 40 bytes", set(0, "id", repeat("a", 40)), ""},
      {"id of 41 bytes", set(0, "id", repeat("a", 41)), invalid},
      {"id with letters, digits and dashes", set(0, "id", "Amb-rel-2"), ""},
      {"id with an underscore", set(0, "id", "amb_rel"), invalid},
      {"id with a space", set(0, "id", "amb rel"), invalid},
      {"id with a non-ASCII letter", set(0, "id", "ambr\u00e9l"), invalid},
      {"empty package prefix", set(0, "package_prefix", ""), invalid},
      {"package prefix of 41 bytes", set(0, "package_prefix", repeat("P", 41)), invalid},
      {"package prefix with a dot", set(0, "package_prefix", "Amb.rel"), invalid},
      {"empty name", set(0, "name", ""), invalid},
      {"name of 60 bytes", set(0, "name", repeat("\u00e9", 30)), ""},
      {"name of 61 bytes", set(0, "name", repeat("\u00e9", 30) + "a"), invalid},
      {"empty summary", set(0, "summary", ""), ""},
      {"summary of 300 bytes", set(0, "summary", repeat("\u00e9", 150)), ""},
      {"summary of 301 bytes", set(0, "summary", repeat("\u00e9", 150) + "."), invalid},
  });
}

TEST(ParseToolList, BundleNames) {
  const std::string invalid = "The signed list has an invalid app bundle name.";
  run_cases({
      {"letters, digits, spaces and an underscore", set(0, "bundle_name", "Ambrel Pro 2_x.app"),
       ""},
      {"dots and dashes inside the stem", set(0, "bundle_name", "Ambrel.Lite-2.app"), ""},
      {"stem of 60 bytes", set(0, "bundle_name", repeat("A", 60) + ".app"), ""},
      {"stem of 61 bytes", set(0, "bundle_name", repeat("A", 61) + ".app"), invalid},
      {"stem begins with a dot", set(0, "bundle_name", ".Ambrel.app"), invalid},
      {".app alone", set(0, "bundle_name", ".app"), invalid},
      {"no .app ending", set(0, "bundle_name", "Ambrel"), invalid},
      {"ending in capitals", set(0, "bundle_name", "Ambrel.APP"), invalid},
      {"a slash in the stem", set(0, "bundle_name", "../Ambrel.app"), invalid},
      {"a non-ASCII letter", set(0, "bundle_name", "Ambr\u00e9l.app"), invalid},
      {"the entry check comes first",
       [](json& p) {
         p["apps"][0]["bundle_name"] = "Ambrel";
         p["apps"][0]["name"] = "";
       },
       "The signed list has an invalid app entry."},
  });
}

TEST(ParseToolList, AddressesAndKeys) {
  const std::string not_plain =
      "An address in the signed list is not a plain https address. Refused.";
  const std::string bad_key = "The signed list has an invalid app key.";
  run_cases({
      {"manifest over http", set(1, "manifest_url", "http://store.tolvane.app/m.json"), not_plain},
      {"details over http", set(1, "info_url", "http://ambrel.app/details.json"), not_plain},
      {"details address null is no address", set(1, "info_url", nullptr), ""},
      {"details over https", set(1, "info_url", "https://ambrel.app/details.json"), ""},
      {"key not base64", set(2, "public_key", "not a key"), bad_key},
      {"key with a trailing space", set(2, "public_key", kKey + " "), bad_key},
      {"key without its padding", set(2, "public_key", kKey.substr(0, 43)), bad_key},
      {"key of 33 bytes", set(2, "public_key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
       bad_key},
      {"switched-off entry with a bad key",
       [](json& p) {
         p["apps"][2]["enabled"] = false;
         p["apps"][2]["public_key"] = "AAAA";
       },
       bad_key},
      {"the bundle check comes before the address",
       [](json& p) {
         p["apps"][0]["bundle_name"] = "x";
         p["apps"][0]["manifest_url"] = "http://x/";
       },
       "The signed list has an invalid app bundle name."},
      {"the address check comes before the key",
       [](json& p) {
         p["apps"][0]["manifest_url"] = "http://x/";
         p["apps"][0]["public_key"] = "x";
       },
       not_plain},
      {"the first bad entry decides",
       [](json& p) {
         p["apps"][0]["public_key"] = "x";
         p["apps"][1]["name"] = "";
       },
       bad_key},
  });
}

TEST(ParseToolList, ReadsEntriesInOrderWithSwitchedOffOnesKept) {
  json payload = valid_list();
  payload["apps"][1]["enabled"] = false;
  payload["apps"][1]["info_url"] = nullptr;
  payload["apps"][2]["info_url"] = "https://nessel.app/details.json";
  const auto result = parse_tool_list(payload, "stable");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->format_version, 1u);
  EXPECT_EQ(result->channel, "stable");
  ASSERT_EQ(result->apps.size(), 3u);
  const auto& first = result->apps[0];
  EXPECT_EQ(first.id, "ambrel");
  EXPECT_EQ(first.name, "Ambrel");
  EXPECT_EQ(first.summary, "Keeps notes.");
  EXPECT_EQ(first.package_prefix, "Ambrel");
  EXPECT_EQ(first.bundle_name, "Ambrel.app");
  EXPECT_EQ(first.manifest_url, "https://store.tolvane.app/packages/ambrel/manifest.json");
  EXPECT_EQ(first.public_key, kKey);
  EXPECT_TRUE(first.enabled);
  EXPECT_FALSE(first.info_url.has_value());
  EXPECT_EQ(result->apps[1].id, "dovrik");
  EXPECT_FALSE(result->apps[1].enabled);
  EXPECT_FALSE(result->apps[1].info_url.has_value());
  EXPECT_EQ(result->apps[2].info_url, "https://nessel.app/details.json");

  payload["apps"] = json::array();
  const auto empty = parse_tool_list(payload, "stable");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->apps.empty());
}

TEST(ToolListAddress, ChannelFile) {
  StoreConfig config{"https://store.tolvane.app/packages", kKey, nullptr};
  EXPECT_EQ(tool_list_address(config, "stable"),
            "https://store.tolvane.app/packages/latest-stable.json");
  EXPECT_EQ(tool_list_address(config, "early"),
            "https://store.tolvane.app/packages/latest-early.json");
}

}  // namespace
}  // namespace tolvane
