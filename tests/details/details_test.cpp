#include "trust/details.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "https_test_server.h"
#include "settings/settings.h"
#include "temp_folder.h"
#include "trust/signed_document.h"
#include "trust/store_config.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::HttpsTestServer;
using testing::TempFolder;

constexpr const char* kInvalid = "The tool's signed details are missing or invalid. Refused.";
constexpr const char* kUnsigned =
    "The tool's signed details are missing, unsigned or invalid. Refused.";
constexpr const char* kNotPlain =
    "An address in the signed list is not a plain https address. Refused.";

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  KeyPair() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }
  std::string public_text() const { return encode_base64(public_key); }
  // The envelope the publisher serves: the payload and its signature over the canonical bytes.
  std::string sign(const json& payload) const {
    const std::string bytes = canonical_json(payload);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         secret_key.data());
    return json{{"payload", payload}, {"signature", encode_base64(signature)}}.dump();
  }
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

json valid_details() {
  return json{{"format_version", 1},
              {"app_id", "ambrel"},
              {"released", "2026-03-14"},
              {"version", "2.4.1"},
              {"notes", {"Faster start.", "Fixes a crash when a window closes."}},
              {"needs", "macOS 11 or later"},
              {"platforms", {"macOS 11+", "Intel"}},
              {"site", "https://ambrel.app/"},
              {"support", "https://ambrel.app/support/"}};
}

// A store on 127.0.0.1 serving a signed tool list and per-tool signed details.
class AppInfo : public ::testing::Test {
 protected:
  AppInfo() {
    entries_ = json::array({entry("ambrel", true, server_.url("/info/ambrel.json")),
                            entry("tessary", false, server_.url("/info/tessary.json")),
                            entry("lumbra", true, nullptr)});
    json no_info = entry("dovrik", true, nullptr);
    no_info.erase("info_url");
    entries_.push_back(no_info);
  }

  json entry(const std::string& id, bool enabled, const json& info_url) {
    std::string name = id;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return json{{"id", id},
                {"name", name},
                {"summary", "A tool."},
                {"package_prefix", name},
                {"bundle_name", name + ".app"},
                {"manifest_url", server_.url("/manifests/" + id + ".json")},
                {"public_key", tool_key_.public_text()},
                {"enabled", enabled},
                {"info_url", info_url}};
  }

  void publish_list(const std::string& channel = "stable",
                    const std::string& served_as = "stable") {
    server_.serve(
        "/packages/latest-" + served_as + ".json",
        list_key_.sign(json{{"format_version", 1}, {"channel", channel}, {"apps", entries_}}));
  }

  Result<Details> ask(std::string_view id) const {
    const StoreConfig config = store_config(
        StoreSettings{server_.url("/packages"), list_key_.public_text(), server_.root_pem()});
    return app_info(data_.path(), config, id);
  }

  HttpsTestServer server_;
  KeyPair list_key_;
  KeyPair tool_key_;
  TempFolder data_;
  json entries_;
};

TEST_F(AppInfo, ChecksEveryMemberOfTheSignedDetails) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::optional<std::string> refusal;  // none: accepted
  };
  const std::string chinese_40 = repeat("\xE7\x89\x88", 40);  // 40 characters, 120 bytes
  const std::vector<Case> cases = {
      {"as published", [](json&) {}, std::nullopt},
      {"member order and spacing do not matter", [](json& d) { d = json::parse(d.dump(4)); },
       std::nullopt},
      {"a tenth member", [](json& d) { d["homepage"] = "https://ambrel.app/"; }, kInvalid},
      {"an extra null member", [](json& d) { d["x"] = nullptr; }, kInvalid},
      {"not an object", [](json& d) { d = json::array({d}); }, kInvalid},
      {"format_version 2", [](json& d) { d["format_version"] = 2; }, kInvalid},
      {"format_version 1.0", [](json& d) { d["format_version"] = 1.0; }, kInvalid},
      {"format_version \"1\"", [](json& d) { d["format_version"] = "1"; }, kInvalid},
      {"format_version -1", [](json& d) { d["format_version"] = -1; }, kInvalid},
      {"format_version missing", [](json& d) { d.erase("format_version"); }, kInvalid},
      {"another tool's app_id", [](json& d) { d["app_id"] = "tessary"; }, kInvalid},
      {"app_id in capitals", [](json& d) { d["app_id"] = "Ambrel"; }, kInvalid},
      {"app_id missing", [](json& d) { d.erase("app_id"); }, kInvalid},
      {"one-digit month", [](json& d) { d["released"] = "2026-3-14"; }, kInvalid},
      {"slashes", [](json& d) { d["released"] = "2026/03/14"; }, kInvalid},
      {"month 13 day 40", [](json& d) { d["released"] = "2026-13-40"; }, std::nullopt},
      {"a letter for a digit", [](json& d) { d["released"] = "2026-03-1a"; }, kInvalid},
      {"full-width digits",
       [](json& d) {
         d["released"] =
             "\xEF\xBC\x92"
             "026-03-14";
       },
       kInvalid},
      {"date with time", [](json& d) { d["released"] = "2026-03-14T00:00"; }, kInvalid},
      {"date as number", [](json& d) { d["released"] = 20260314; }, kInvalid},
      {"version of 40", [](json& d) { d["version"] = repeat("1", 40); }, std::nullopt},
      {"version of 41", [](json& d) { d["version"] = repeat("1", 41); }, kInvalid},
      {"version of 40 non-Latin", [&](json& d) { d["version"] = chinese_40; }, std::nullopt},
      {"version of 41 non-Latin", [&](json& d) { d["version"] = chinese_40 + "\xE7\x89\x88"; },
       kInvalid},
      {"version with an emoji counted once",
       [](json& d) { d["version"] = repeat("1", 39) + "\xF0\x9F\x9A\x80"; }, std::nullopt},
      {"empty version", [](json& d) { d["version"] = ""; }, kInvalid},
      {"version with a tab", [](json& d) { d["version"] = "2.4\t1"; }, kInvalid},
      {"version with DEL", [](json& d) { d["version"] = "2.4\x7F"; }, kInvalid},
      {"version with U+0085", [](json& d) { d["version"] = "2.4\xC2\x85"; }, kInvalid},
      {"version with U+009F", [](json& d) { d["version"] = "2.4\xC2\x9F"; }, kInvalid},
      {"version with U+00A0", [](json& d) { d["version"] = "2.4\xC2\xA0"; }, std::nullopt},
      {"version missing", [](json& d) { d.erase("version"); }, kInvalid},
      {"a line break in a note", [](json& d) { d["notes"][1] = "Two\nlines"; }, kInvalid},
      {"no notes", [](json& d) { d["notes"] = json::array(); }, kInvalid},
      {"21 notes", [](json& d) { d["notes"] = std::vector<std::string>(21, "n"); }, kInvalid},
      {"20 notes of 240",
       [](json& d) { d["notes"] = std::vector<std::string>(20, repeat("n", 240)); }, std::nullopt},
      {"20 notes of 240 two-byte characters",
       [](json& d) { d["notes"] = std::vector<std::string>(20, repeat("\xC3\xBC", 240)); },
       std::nullopt},
      {"a note of 241", [](json& d) { d["notes"][0] = repeat("n", 241); }, kInvalid},
      {"an empty note", [](json& d) { d["notes"][0] = ""; }, kInvalid},
      {"a note that is a number", [](json& d) { d["notes"][0] = 1; }, kInvalid},
      {"notes as one text", [](json& d) { d["notes"] = "Faster start."; }, kInvalid},
      {"needs of 120", [](json& d) { d["needs"] = repeat("n", 120); }, std::nullopt},
      {"needs of 121", [](json& d) { d["needs"] = repeat("n", 121); }, kInvalid},
      {"needs null", [](json& d) { d["needs"] = nullptr; }, kInvalid},
      {"six platforms of 60",
       [](json& d) { d["platforms"] = std::vector<std::string>(6, repeat("p", 60)); },
       std::nullopt},
      {"seven platforms", [](json& d) { d["platforms"] = std::vector<std::string>(7, "p"); },
       kInvalid},
      {"no platforms", [](json& d) { d["platforms"] = json::array(); }, kInvalid},
      {"a platform of 61", [](json& d) { d["platforms"][0] = repeat("p", 61); }, kInvalid},
      {"site absent, support null",
       [](json& d) {
         d.erase("site");
         d["support"] = nullptr;
       },
       std::nullopt},
      {"site as a number", [](json& d) { d["site"] = 443; }, kInvalid},
      {"support as an object", [](json& d) { d["support"] = json::object(); }, kInvalid},
      {"site over plain http", [](json& d) { d["site"] = "http://ambrel.app/"; }, kNotPlain},
      {"support with a query", [](json& d) { d["support"] = "https://ambrel.app/?a"; }, kNotPlain},
      // Which sites may open is the link opener's question, not the document's.
      {"site on another domain", [](json& d) { d["site"] = "https://example.com/"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json details = valid_details();
    c.change(details);
    publish_list();
    server_.serve("/info/ambrel.json", list_key_.sign(details));
    const auto answer = ask("ambrel");
    if (c.refusal) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.refusal);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    const json expected = {{"version", details["version"]},
                           {"released", details["released"]},
                           {"notes", details["notes"]},
                           {"needs", details["needs"]},
                           {"platforms", details["platforms"]},
                           {"site", details.value("site", json(nullptr))},
                           {"support", details.value("support", json(nullptr))}};
    EXPECT_EQ(json(to_json(*answer)), expected);
  }
}

TEST_F(AppInfo, RecordHasThePagesMemberOrder) {
  publish_list();
  json details = valid_details();
  details.erase("site");
  server_.serve("/info/ambrel.json", list_key_.sign(details));
  const auto answer = ask("ambrel");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_json(*answer).dump(),
            R"({"version":"2.4.1","released":"2026-03-14","notes":["Faster start.",)"
            R"("Fixes a crash when a window closes."],"needs":"macOS 11 or later",)"
            R"("platforms":["macOS 11+","Intel"],"site":null,)"
            R"("support":"https://ambrel.app/support/"})");
}

TEST_F(AppInfo, FindsOnlyEnabledEntriesWithDetails) {
  publish_list();
  json tessary = valid_details();
  tessary["app_id"] = "tessary";
  server_.serve("/info/tessary.json", list_key_.sign(tessary));
  struct Case {
    std::string id;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"tessary", "Not in the signed list."},  // listed, but switched off
      {"orvik", "Not in the signed list."},
      {"Ambrel", "Not in the signed list."},
      {"", "Not in the signed list."},
      {"lumbra", "This tool has no more details yet."},  // info_url null
      {"dovrik", "This tool has no more details yet."},  // info_url absent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto answer = ask(c.id);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.answer);
  }
  EXPECT_EQ(server_.request_count("/info/tessary.json"), 0u);
}

TEST_F(AppInfo, RefusesDetailsThatAreNotSignedByTheListKey) {
  publish_list();
  const KeyPair stranger;
  const json details = valid_details();
  std::string tampered = list_key_.sign(details);
  tampered.replace(tampered.find("2.4.1"), 5, "2.4.2");
  struct Case {
    std::string name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"another key", stranger.sign(details)},
      {"the tool's own key", tool_key_.sign(details)},
      {"a changed value", tampered},
      {"no envelope", details.dump()},
      {"not JSON", "<html>"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve("/info/ambrel.json", c.body);
    const auto answer = ask("ambrel");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kUnsigned);
  }
}

TEST_F(AppInfo, PassesFetchErrorsOn) {
  publish_list();
  std::string oversized = list_key_.sign(valid_details());
  oversized.append(65'537 - oversized.size(), ' ');
  server_.serve("/info/ambrel.json", oversized);
  auto answer = ask("ambrel");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The server response exceeded the safety limit.");

  // Exactly at the limit is still read (and its trailing blanks are allowed).
  oversized.pop_back();
  server_.serve("/info/ambrel.json", oversized);
  answer = ask("ambrel");
  EXPECT_TRUE(answer) << answer.error();

  server_.remove("/info/ambrel.json");
  answer = ask("ambrel");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The server answered HTTP 404.");
}

TEST_F(AppInfo, PassesToolListErrorsOn) {
  server_.serve("/info/ambrel.json", list_key_.sign(valid_details()));

  auto answer = ask("ambrel");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The server answered HTTP 404.");

  const KeyPair stranger;
  server_.serve(
      "/packages/latest-stable.json",
      stranger.sign(json{{"format_version", 1}, {"channel", "stable"}, {"apps", entries_}}));
  answer = ask("ambrel");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "The signed list is missing, unsigned or invalid. Nothing was accepted.");

  // The channel comes from the stored settings.
  Settings early = default_settings();
  early.channel = "early";
  ASSERT_TRUE(save_settings(data_.path(), early));
  publish_list("stable", "early");
  answer = ask("ambrel");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The signed list is for channel 'stable', not 'early'.");

  publish_list("early", "early");
  answer = ask("ambrel");
  EXPECT_TRUE(answer) << answer.error();
  EXPECT_EQ(server_.request_count("/packages/latest-early.json"), 2u);
}

}  // namespace
}  // namespace tolvane
