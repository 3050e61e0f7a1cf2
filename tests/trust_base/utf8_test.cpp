#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace tolvane {
namespace {

TEST(DecodeUtf8, AcceptsWellFormedSequencesOnly) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> value;  // nothing: malformed
  };
  const std::vector<Case> cases = {
      {"A", U'A'},
      {"\x7F", U'\x7F'},
      {"\xC2\x80", U'\x80'},
      {"\xDF\xBF", U'\x7FF'},
      {"\xE0\xA0\x80", U'\x800'},
      {"\xED\x9F\xBF", U'\xD7FF'},
      {"\xEE\x80\x80", U'\xE000'},
      {"\xEF\xBF\xBF", U'\xFFFF'},
      {"\xF0\x90\x80\x80", U'\x10000'},
      {"\xF4\x8F\xBF\xBF", U'\x10FFFF'},
      {"\x80", std::nullopt},              // a continuation byte alone
      {"\xC0\x80", std::nullopt},          // overlong NUL
      {"\xC1\xBF", std::nullopt},          // overlong
      {"\xE0\x9F\xBF", std::nullopt},      // overlong
      {"\xF0\x8F\xBF\xBF", std::nullopt},  // overlong
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xED\xBF\xBF", std::nullopt},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt},
      {"\xFF", std::nullopt},
      {"\xE2\x82", std::nullopt},      // cut short
      {"\xE2\x28\xA1", std::nullopt},  // a bad continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto decoded = decode_utf8(c.bytes, 0);
    ASSERT_EQ(decoded.has_value(), c.value.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->value, *c.value);
    EXPECT_EQ(decoded->length, c.bytes.size());
  }
  // Decoding starts where it is asked to, and never reads past the text.
  EXPECT_EQ(decode_utf8("x\xC3\xA9", 1)->value, U'\xE9');
  EXPECT_FALSE(decode_utf8(std::string_view("\xC3\xA9", 1), 0));
}

TEST(DecodeUtf8, LossyTextReplacesEachBadByte) {
  EXPECT_EQ(utf8_lossy("Caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xC0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Sha256Hex, KnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tolvane
