#include "platform/shell/protocol.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/window_shell.h"

namespace tolvane {
namespace {

std::vector<unsigned char> deflate_text(const std::string& text) {
  uLongf length = compressBound(static_cast<uLong>(text.size()));
  std::vector<unsigned char> out(length);
  EXPECT_EQ(compress2(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
                      static_cast<uLong>(text.size()), 9),
            Z_OK);
  out.resize(length);
  return out;
}

TEST(PageFiles, InflateGivesTheBytesBackAndRefusesDamage) {
  const std::string page = "<!doctype html><title>x</title>" + std::string(5000, 'a');
  const std::vector<unsigned char> good = deflate_text(page);
  std::vector<unsigned char> cut(good.begin(), good.begin() + good.size() / 2);
  std::vector<unsigned char> flipped = good;
  flipped[flipped.size() / 2] ^= 0xFF;
  struct Case {
    std::string name;
    std::vector<unsigned char> bytes;
    std::size_t size;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"whole", good, page.size(), page},
      {"cut", cut, page.size(), std::nullopt},
      {"flipped", flipped, page.size(), std::nullopt},
      {"recorded too long", good, page.size() + 1, std::nullopt},
      {"recorded too short", good, page.size() - 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageFile file{.path = "/index.html", .compressed = c.bytes, .size = c.size};
    const Result<std::string> bytes = inflate_page_file(file);
    if (c.expected) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ(*bytes, *c.expected);
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), "The page file /index.html is damaged.");
    }
  }
}

TEST(PageFiles, LookupIsByExactPathAndTypesFollowTheExtension) {
  const std::vector<unsigned char> none;
  const PageFile files[] = {{"/index.html", none, 0}, {"/icons/ambrel.svg", none, 0}};
  EXPECT_EQ(find_page_file(files, "/icons/ambrel.svg"), &files[1]);
  for (const char* missing : {"index.html", "/INDEX.html", "/icons/../index.html", "/", ""}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(find_page_file(files, missing), nullptr);
  }
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/kit.css", "text/css"},
      {"/mark.svg", "image/svg+xml"},
      {"/icons/a.png", "image/png"},
      {"/notes", "application/octet-stream"},
      {"/.js", "application/octet-stream"},
  };
  for (const auto& [path, type] : types) {
    SCOPED_TRACE(path);
    EXPECT_EQ(mime_type_for(path), type);
  }
}

TEST(Reply, AnswersOnceAndAnAbandonedReplyAnswersAnError) {
  std::vector<Result<std::string>> seen;
  {
    Reply reply([&](Result<std::string> answer) { seen.push_back(std::move(answer)); });
    reply.resolve(nlohmann::ordered_json{{"b", 1}, {"a", nullptr}});
    reply.reject("ignored");
  }
  {
    Reply abandoned([&](Result<std::string> answer) { seen.push_back(std::move(answer)); });
    Reply moved = std::move(abandoned);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].value_or("?"), R"({"b":1,"a":null})");
  ASSERT_FALSE(seen[1].has_value());
  EXPECT_EQ(seen[1].error(), "The command stopped without an answer.");
}

TEST(Reply, AGuardedThrowAnswersTheInternalFailureUnlessAnsweredAlready) {
  struct Case {
    std::string name;
    std::function<void(Reply&)> body;
    Result<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"std exception", [](Reply&) { throw std::runtime_error("disk on fire"); },
       fail("The command stopped because of an internal failure: disk on fire.")},
      {"anything else", [](Reply&) { throw 7; }, fail("The command stopped without an answer.")},
      {"answered first",
       [](Reply& r) {
         r.resolve(nlohmann::json(1));
         throw std::runtime_error("late");
       },
       std::string("1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Result<std::string>> seen;
    Reply reply([&](Result<std::string> answer) { seen.push_back(std::move(answer)); });
    answer_guarded(reply, c.body);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.expected);
  }
}

class Serving : public ::testing::Test {
 protected:
  Serving() {
    index_ = deflate_text(kIndex);
    damaged_ = index_;
    damaged_[damaged_.size() / 2] ^= 0xFF;
    files_ = {{"/index.html", index_, kIndex.size()},
              {"/app.js", index_, kIndex.size()},
              {"/broken.css", damaged_, kIndex.size()}};
    app_.window.entry = "index.html";
    app_.content_policy = "default-src 'self'";
    app_.pages = files_;
  }

  static inline const std::string kIndex = "<!doctype html><title>t</title>";
  std::vector<unsigned char> index_;
  std::vector<unsigned char> damaged_;
  std::vector<PageFile> files_;
  ShellApp app_;
};

TEST_F(Serving, AnswersThePageFilesOfAppAddressesOnly) {
  struct Case {
    std::string uri;
    std::string path;
    int status;
    std::string mime;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"tolvane://app/", "/", 200, "text/html", kIndex},
      {"tolvane://app", "", 404, "text/plain", "Not found"},
      {"tolvane://app/index.html", "/index.html", 200, "text/html", kIndex},
      {"tolvane://app/app.js", "/app.js", 200, "text/javascript", kIndex},
      {"tolvane://app/missing.js", "/missing.js", 404, "text/plain", "Not found"},
      {"tolvane://other/index.html", "/index.html", 404, "text/plain", "Not found"},
      {"tolvane://app/broken.css", "/broken.css", 500, "text/plain",
       "The page file /broken.css is damaged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const PageResponse response = serve_page(app_, c.uri, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.mime, c.mime);
    EXPECT_EQ(response.body, c.body);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy", "default-src 'self'"},
        {"Content-Type", c.mime},
        {"X-Content-Type-Options", "nosniff"}};
    EXPECT_EQ(response.headers, headers);
  }
}

TEST(Navigation, StaysOnTheAppsOwnPagesAndOpensNoWindow) {
  const std::vector<std::pair<std::string, bool>> in_place = {
      {"tolvane://app/index.html", true},
      {"tolvane://app/", true},
      {"tolvane://appx/", false},
      {"tolvane://other/index.html", false},
      {"https://tolvane.app/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : in_place) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(navigation_allowed(Navigation::in_place, uri), allowed);
    EXPECT_FALSE(navigation_allowed(Navigation::new_window, uri));
  }
  WindowConfig window;
  window.entry = "index.html";
  EXPECT_EQ(entry_address(window), "tolvane://app/index.html");
}

// Every call the handler saw, and every answer the page got.
struct BridgeRecord {
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  std::vector<Result<std::string>> answers;
};

CommandHandler recording_handler(BridgeRecord& record) {
  return [&record](std::string_view command, const nlohmann::json& args, Reply& reply) {
    record.calls.emplace_back(std::string(command), args);
    if (command == "echo") {
      reply.resolve(args);
      return true;
    }
    if (command == "throws") throw std::runtime_error("boom");
    return false;
  };
}

TEST(Bridge, DecodesMessagesAndAnswersEveryOutcome) {
  struct Case {
    std::string name;
    bool from_app_page;
    std::optional<std::string> message;
    std::optional<std::pair<std::string, nlohmann::json>> call;
    Result<std::string> answer;
  };
  const std::string unreadable = "The bridge message could not be read.";
  const std::vector<Case> cases = {
      {"a command", true, R"({"command":"echo","args":{"a":[1]}})",
       std::pair{std::string("echo"), nlohmann::json{{"a", {1}}}}, std::string(R"({"a":[1]})")},
      {"no arguments", true, R"({"command":"echo"})",
       std::pair{std::string("echo"), nlohmann::json::object()}, std::string("{}")},
      {"foreign page", false, R"({"command":"echo"})", std::nullopt,
       fail("Commands are accepted only from the app's own page.")},
      {"not text", true, std::nullopt, std::nullopt, fail(unreadable)},
      {"not JSON", true, "{command", std::nullopt, fail(unreadable)},
      {"not an object", true, R"(["echo"])", std::nullopt, fail(unreadable)},
      {"no command", true, R"({"args":{}})", std::nullopt, fail(unreadable)},
      {"command not text", true, R"({"command":3})", std::nullopt, fail(unreadable)},
      {"unknown command", true, R"({"command":"fly"})",
       std::pair{std::string("fly"), nlohmann::json::object()},
       fail("There is no command named \"fly\".")},
      {"command throws", true, R"({"command":"throws","args":1})",
       std::pair{std::string("throws"), nlohmann::json(1)},
       fail("The command stopped because of an internal failure: boom.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRecord record;
    dispatch_bridge_message(
        recording_handler(record), c.from_app_page,
        c.message ? std::optional<std::string_view>(*c.message) : std::nullopt,
        Reply([&](Result<std::string> answer) { record.answers.push_back(std::move(answer)); }));
    if (c.call) {
      ASSERT_EQ(record.calls.size(), 1u);
      EXPECT_EQ(record.calls[0], *c.call);
    } else {
      EXPECT_TRUE(record.calls.empty());
    }
    ASSERT_EQ(record.answers.size(), 1u);
    EXPECT_EQ(record.answers[0], c.answer);
  }
}

TEST(Bridge, EnvelopesAndEventScriptsAreJsonTheScriptCanCarry) {
  EXPECT_EQ(reply_envelope(std::string(R"({"a":"é"})")), R"({"ok":true,"value":{"a":"é"}})");
  // Sentences are escaped to ASCII, so no character of them can end a script line.
  EXPECT_EQ(reply_envelope(fail("Refus\u00e9\u2028.")),
            R"({"ok":false,"error":"Refus\u00e9\u2028."})");
  EXPECT_EQ(event_script("install-phase", nlohmann::ordered_json{{"id", "a\u2029"}, {"n", 1}}),
            R"(window.__tolvane_emit("install-phase",{"id":"a\u2029","n":1});)");
  // The script defines the function events are handed to and reads the handler they post to.
  const std::string script = bridge_script(ShellApp{});
  EXPECT_NE(script.find("'__tolvane_emit'"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers." + std::string(kBridgeHandler)), std::string::npos);
}

TEST(Bridge, TheScriptHandsOverOnlyAKnownLook) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dark", "dark"},
      {"light", "light"},
      {"system", "system"},
      {"", "system"},
      {"Dark", "system"},
      {"dark ", "system"},
      {"dark\u2028", "system"},
      {"dark\";window.pwned=1;//", "system"},
      {std::string("dark\0", 5), "system"},
  };
  for (const auto& [stored, handed] : cases) {
    SCOPED_TRACE(stored);
    ShellApp app;
    app.theme = stored;
    const std::string script = bridge_script(app);
    const std::string line = "const theme = \"" + handed + "\";";
    ASSERT_NE(script.find(line), std::string::npos);
    EXPECT_EQ(script.find(line, script.find(line) + 1), std::string::npos);
    EXPECT_EQ(script.find("pwned"), std::string::npos);
    EXPECT_NE(script.find("Object.freeze({invoke, listen, theme})"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvane
