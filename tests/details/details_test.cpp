#include "trust/details.h"

#include <gtest/gtest.h>

#include <functional>

#include "store_builder.h"
#include "trust/canonical_json.h"

namespace tolvane {
namespace {

using nlohmann::json;
using namespace tolvane::testing;

constexpr const char* kInvalid = "The tool's signed details are missing or invalid. Refused.";
constexpr const char* kUnsigned =
    "The tool's signed details are missing, unsigned or invalid. Refused.";
constexpr const char* kNotPlain =
    "An address in the signed list is not a plain https address. Refused.";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

json valid_details(const std::string& id = "ambrel") {
  return json{{"format_version", 1},
              {"app_id", id},
              {"released", "2026-03-14"},
              {"version", "2.4.1"},
              {"notes", {"Faster start.", "Fixes a crash when a window closes."}},
              {"needs", "macOS 11 or later"},
              {"platforms", {"macOS 11+", "Intel"}},
              {"site", "https://ambrel.app/"},
              {"support", "https://ambrel.app/support/"}};
}

// The served store: ambrel with details, tessary switched off but with details, lumbra and
// dovrik without details (info_url null and absent).
StorePlan store_spec(const json& ambrel_details, DocumentOverride ambrel_document = {},
                     const std::optional<KeyPair>& list_key = std::nullopt) {
  StorePlan plan;
  if (list_key) plan.list_key = *list_key;
  plan.tools.push_back(tool("ambrel"));
  plan.tools.back().details = ambrel_details;
  plan.tools.back().details_document = std::move(ambrel_document);
  plan.tools.push_back(tool("tessary"));
  plan.tools.back().enabled = false;
  plan.tools.back().details = valid_details("tessary");
  plan.tools.push_back(tool("lumbra"));
  plan.tools.back().edit_entry = [](json& entry) { entry["info_url"] = nullptr; };
  plan.tools.push_back(tool("dovrik"));
  return plan;
}

class AppInfo : public ::testing::Test {
 protected:
  // Republishes under the same list key, so that documents signed ahead of time still verify.
  void publish(const json& details, DocumentOverride document = {}) {
    store_.publish(store_spec(details, std::move(document), store_.list_key()));
  }
  // The envelope as a generic writer prints it, which keeps a fraction such as 1.0 visible
  // (the canonical text would print it as 1).
  std::string written_envelope(const json& payload) const {
    return json{{"payload", payload},
                {"signature", store_.list_key().sign_base64(canonical_json(payload))}}
        .dump();
  }
  Result<Details> ask(std::string_view id, std::string_view channel = "stable") const {
    return app_info(store_.config(), channel, id);
  }

  TestStore store_{store_spec(valid_details())};
};

TEST_F(AppInfo, ChecksEveryMemberOfTheSignedDetails) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::optional<std::string> refusal;  // none: accepted
    bool as_written = false;             // serve the writer's text rather than the canonical one
  };
  const std::string chinese_40 = repeat("\xE7\x89\x88", 40);  // 40 characters, 120 bytes
  const std::vector<Case> cases = {
      {"as published", [](json&) {}, std::nullopt},
      {"as a generic writer prints it", [](json&) {}, std::nullopt, true},
      {"a tenth member", [](json& d) { d["homepage"] = "https://ambrel.app/"; }, kInvalid},
      {"an extra null member", [](json& d) { d["x"] = nullptr; }, kInvalid},
      {"not an object", [](json& d) { d = json::array({d}); }, kInvalid},
      {"format_version 2", [](json& d) { d["format_version"] = 2; }, kInvalid},
      {"format_version 1.0", [](json& d) { d["format_version"] = 1.0; }, kInvalid, true},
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
    if (c.as_written) {
      publish(details, {.raw = written_envelope(details)});
    } else {
      publish(details);
    }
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
  json details = valid_details();
  details.erase("site");
  publish(details);
  const auto answer = ask("ambrel");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_json(*answer).dump(),
            R"({"version":"2.4.1","released":"2026-03-14","notes":["Faster start.",)"
            R"("Fixes a crash when a window closes."],"needs":"macOS 11 or later",)"
            R"("platforms":["macOS 11+","Intel"],"site":null,)"
            R"("support":"https://ambrel.app/support/"})");
}

TEST_F(AppInfo, FindsOnlyEnabledEntriesWithDetails) {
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
  EXPECT_EQ(store_.server().request_count("/packages/tessary/details.json"), 0u);
}

TEST_F(AppInfo, RefusesDetailsThatAreNotSignedByTheListKey) {
  const json details = valid_details();
  std::string tampered = signed_envelope(details, store_.list_key());
  tampered.replace(tampered.find("2.4.1"), 5, "2.4.2");
  struct Case {
    std::string name;
    DocumentOverride document;
  };
  std::vector<Case> cases;
  cases.push_back({"another key", {.signer = Signer::stranger}});
  cases.push_back({"the tool's own key", {.key = store_.tool_key("ambrel")}});
  cases.push_back({"a changed value", {.raw = tampered}});
  cases.push_back({"no envelope", {.raw = details.dump()}});
  cases.push_back({"a third envelope member",
                   {.raw = signed_envelope(details, store_.list_key()).insert(1, "\"x\":1,")}});
  cases.push_back({"not JSON", {.raw = "<html>"}});
  cases.push_back({"empty", {.raw = ""}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(details, c.document);
    const auto answer = ask("ambrel");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kUnsigned);
  }
}

TEST_F(AppInfo, PassesDetailsFetchErrorsOn) {
  std::string body = signed_envelope(valid_details(), store_.list_key());
  body.append(65'536 - body.size(), ' ');
  struct Case {
    std::string name;
    DocumentOverride document;
    std::optional<std::string> answer;
  };
  std::vector<Case> cases;
  // Exactly at the limit is still read; its trailing blanks are allowed.
  cases.push_back({"65,536 bytes", {.raw = body}, std::nullopt});
  cases.push_back(
      {"65,537 bytes", {.raw = body + " "}, "The server response exceeded the safety limit."});
  cases.push_back({"not found", {.reply = Reply{.status = 404}}, "The server answered HTTP 404."});
  cases.push_back({"moved",
                   {.reply = Reply{.status = 302, .headers = {{"Location", "/elsewhere"}}}},
                   "The server answered HTTP 302."});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(valid_details(), c.document);
    const auto answer = ask("ambrel");
    if (!c.answer) {
      EXPECT_TRUE(answer) << answer.error();
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), *c.answer);
  }
}

TEST_F(AppInfo, PassesToolListErrorsOn) {
  struct Case {
    std::string name;
    DocumentOverride list;
    std::string answer;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"list missing", {.reply = Reply{.status = 404}}, "The server answered HTTP 404."});
  cases.push_back({"list signed by a stranger",
                   {.signer = Signer::stranger},
                   "The signed list is missing, unsigned or invalid. Nothing was accepted."});
  cases.push_back({"list for another channel",
                   {.edit = [](json& list) { list["channel"] = "early"; }},
                   "The signed list is for channel 'early', not 'stable'."});
  cases.push_back({"list format",
                   {.edit = [](json& list) { list["format_version"] = 2; }},
                   "The signed list has an unsupported format version."});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorePlan plan = store_spec(valid_details(), {}, store_.list_key());
    plan.list = c.list;
    store_.publish(std::move(plan));
    const auto answer = ask("ambrel");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.answer);
  }
}

TEST_F(AppInfo, ReadsTheListOfTheChannelItIsGiven) {
  StorePlan plan = store_spec(valid_details(), {}, store_.list_key());
  plan.channels = {"early"};
  store_.publish(std::move(plan));
  auto answer = ask("ambrel");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The server answered HTTP 404.");

  answer = ask("ambrel", "early");
  EXPECT_TRUE(answer) << answer.error();
  EXPECT_EQ(store_.server().request_count("/packages/latest-early.json"), 1u);
}

}  // namespace
}  // namespace tolvane
