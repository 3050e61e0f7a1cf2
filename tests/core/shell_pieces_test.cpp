#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/window_shell.h"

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

}  // namespace
}  // namespace tolvane
