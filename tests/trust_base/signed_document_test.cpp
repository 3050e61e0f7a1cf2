#include "trust/signed_document.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "result_matchers.h"
#include "trust/base64.h"
#include "trust/canonical_json.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FailedWith;

constexpr const char* kTooLarge = "The signed list exceeded the safety limit.";
constexpr const char* kKeyUnusable = "The verification key is invalid; this list is disabled.";
constexpr const char* kKeyNotAPoint = "The verification key is invalid.";
constexpr const char* kRefused =
    "The signed list is missing, unsigned or invalid. Nothing was accepted.";

// A key pair made for this run; documents are signed over canonical_json as a publisher would.
class Signer {
 public:
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
  }
  std::string public_key() const { return encode_base64(public_key_); }
  std::array<unsigned char, crypto_sign_BYTES> raw_signature(std::string_view bytes) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), secret_key_.data());
    return sig;
  }
  std::string signature(const json& payload) const {
    return encode_base64(raw_signature(canonical_json(payload)));
  }

 private:
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

std::string envelope(std::string_view payload_text, std::string_view signature_text) {
  return R"({"payload":)" + std::string(payload_text) + R"(,"signature":")" +
         std::string(signature_text) + R"("})";
}

std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

struct VerifyCase {
  std::string name;
  std::string document;
  std::string key;
  std::string error;  // empty: verifies
  json payload = nullptr;
};

TEST(VerifySignedDocument, AcceptsOnlyWhatTheKeySigned) {
  const Signer signer;
  const std::string key = signer.public_key();
  const json tools = json::parse(R"({"tools":[{"id":"ambrel","name":"Ambrel é"}],"v":1})");
  const std::string sig = signer.signature(tools);
  const std::string good = envelope(tools.dump(), sig);

  const auto raw = signer.raw_signature(canonical_json(tools));
  std::vector<unsigned char> sig63(raw.begin(), raw.end() - 1);
  std::vector<unsigned char> sig65(raw.begin(), raw.end());
  sig65.push_back(0);

  const std::string padded_to_limit = good + std::string(kSignedDocumentLimit - good.size(), ' ');
  const json deepest = json::parse(nested_arrays(126));
  const json too_deep = json::parse(nested_arrays(127));
  const json brackets_in_text = std::string(300, '[') + "{";

  const std::vector<VerifyCase> cases = {
      {"as signed", good, key, "", tools},
      {"signature first", R"({"signature":")" + sig + R"(", "payload":)" + tools.dump() + "}", key,
       "", tools},
      {"re-indented, reordered, \\u escapes",
       "\n{ \"signature\" : \"" + sig +
           "\" ,\n  \"payload\" : {\n    \"v\" : 1,\n    \"tools\" : [ { \"name\" : "
           "\"Ambr\\u0065l \\u00e9\", \"id\" : \"ambrel\" } ]\n  }\n}\n",
       key, "", tools},
      {"one value changed", envelope(R"({"tools":[{"id":"ambrel","name":"Ambrel é"}],"v":2})", sig),
       key, kRefused},
      {"one member added",
       envelope(R"({"tools":[{"id":"ambrel","name":"Ambrel é"}],"v":1,"w":0})", sig), key,
       kRefused},
      {"third member",
       R"({"payload":)" + tools.dump() + R"(,"signature":")" + sig + R"(","note":"hi"})", key,
       kRefused},
      {"only payload", R"({"payload":)" + tools.dump() + "}", key, kRefused},
      {"only signature", R"({"signature":")" + sig + R"("})", key, kRefused},
      {"empty signature", envelope(tools.dump(), ""), key, kRefused},
      {"signature a number", R"({"payload":)" + tools.dump() + R"(,"signature":5})", key, kRefused},
      {"signature without padding", envelope(tools.dump(), sig.substr(0, 86)), key, kRefused},
      {"signature with a line break",
       envelope(tools.dump(), sig.substr(0, 44) + "\\n" + sig.substr(44)), key, kRefused},
      {"signature of 63 bytes", envelope(tools.dump(), encode_base64(sig63)), key, kRefused},
      {"signature of 65 bytes", envelope(tools.dump(), encode_base64(sig65)), key, kRefused},
      {"signed by another key", good, Signer().public_key(), kRefused},
      {"trailing text", good + " x", key, kRefused},
      {"text hidden behind a NUL byte", good + std::string(1, '\0') + "x", key, kRefused},
      {"a second value", good + good, key, kRefused},
      {"trailing whitespace", good + " \n\t\r", key, "", tools},
      {"byte-order mark", "\xEF\xBB\xBF" + good, key, kRefused},
      {"not JSON", "<html>hello</html>", key, kRefused},
      {"empty", "", key, kRefused},
      {"not an object", "[" + good + "]", key, kRefused},
      {"invalid UTF-8", envelope(R"({"a":"\xC3"})", signer.signature(json::object())), key,
       kRefused},
      {"array payload", envelope("[1,2]", signer.signature(json::array({1, 2}))), key, "",
       json::array({1, 2})},
      {"string payload", envelope(R"("text")", signer.signature("text")), key, "", "text"},
      {"repeated member keeps the last",
       R"({"payload":{"v":9},"payload":)" + tools.dump() + R"(,"signature":")" + sig + R"("})", key,
       "", tools},
      {"exactly at the size limit", padded_to_limit, key, "", tools},
      {"one byte over the size limit", padded_to_limit + " ", key, kTooLarge},
      {"127 levels deep", envelope(deepest.dump(), signer.signature(deepest)), key, "", deepest},
      {"128 levels deep", envelope(too_deep.dump(), signer.signature(too_deep)), key, kRefused},
      {"brackets inside text are not nesting",
       envelope(json(brackets_in_text).dump(), signer.signature(brackets_in_text)), key, "",
       brackets_in_text},
      {"key with a trailing space", good, key + " ", kKeyUnusable},
      {"key not base64", good, "not a key", kKeyUnusable},
      {"key of 31 bytes", good, encode_base64(std::vector<unsigned char>(31, 7)), kKeyUnusable},
      {"empty key", good, "", kKeyUnusable},
      {"key that is no curve point", good,
       "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", kKeyNotAPoint},
      {"key above the field prime", good,
       "//////////////////////////////////////////8=", kKeyNotAPoint},
      {"key checked before the document", "garbage",
       "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", kKeyNotAPoint},
      {"size checked before the key", padded_to_limit + " ", "", kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = verify_signed_document(c.document, c.key);
    if (!c.error.empty()) {
      EXPECT_THAT(result, FailedWith(c.error));
    } else if (result.has_value()) {
      EXPECT_EQ(*result, c.payload);
    } else {
      ADD_FAILURE() << result.error();
    }
  }
}

// Documents made by an independent signer with the RFC 8032 section 7.1 test key 1, so that
// a fault shared by our signing helpers and the verifier cannot hide.
TEST(VerifySignedDocument, AgreesWithAnIndependentSigner) {
  std::ifstream file(TOLVANE_VECTORS_DIR "/signed-documents.json", std::ios::binary);
  ASSERT_TRUE(file) << "missing known-answer vectors";
  std::stringstream text;
  text << file.rdbuf();
  const json vectors = json::parse(text.str());
  const std::string key = vectors.at("public_key");
  ASSERT_GE(vectors.at("cases").size(), 8u);
  for (const auto& vector : vectors.at("cases")) {
    SCOPED_TRACE(vector.at("name").get<std::string>());
    const std::string document = vector.at("document");
    EXPECT_EQ(canonical_json(json::parse(document).at("payload")),
              vector.at("canonical_payload").get<std::string>());
    const auto verified = verify_signed_document(document, key);
    EXPECT_EQ(verified.has_value(), vector.at("valid").get<bool>())
        << (verified ? "verified" : verified.error());
    if (verified) {
      EXPECT_EQ(canonical_json(*verified), vector.at("canonical_payload").get<std::string>());
    }
  }
}

TEST(CanonicalJson, WritesTheBytesASignatureCovers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"( [ null , true , false ] )", "[null,true,false]"},
      {R"("q\" b\\ \b\f\n\r\t \u0001\u001f / \u007f é \u00e9 😀")",
       "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f / \x7f é é 😀\""},
      {R"("\u0000")", R"("\u0000")"},
      {R"("\/")", R"("/")"},
      // Byte order, not UTF-16 order: U+FF61 (EF BD A1) sorts before U+1F600 (F0 9F 98 80).
      {R"({"b":1,"a":2,"ab":3,"A":4,"":5,"😀":6,"｡":7,"z":8})",
       R"({"":5,"A":4,"a":2,"ab":3,"b":1,"z":8,"｡":7,"😀":6})"},
      {R"({"b":[1,{"d":null,"c":true}],"a":{}, "c":[]})",
       R"({"a":{},"b":[1,{"c":true,"d":null}],"c":[]})"},
      {"0", "0"},
      {"-0", "0"},
      {"-1", "-1"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"0.1", "0.1"},
      {"1.5e3", "1500"},
      {"-2.5E-7", "-2.5e-07"},
      {"1e300", "1e+300"},
      {"123456789012345678901234", "1.2345678901234569e+23"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"2.0", "2"},
      // Shortest text that reads back to the same double, plain or with an exponent,
      // whichever is shorter (plain on a tie); a whole number with all its exact digits.
      {"123.456", "123.456"},
      {"4.35", "4.35"},
      {"-0.0", "-0"},
      {"1e20", "1e+20"},
      {"1e21", "1e+21"},
      {"1e100", "1e+100"},
      {"1e-7", "1e-07"},
      {"1e-4", "1e-04"},
      {"0.00012", "0.00012"},
      {"1234567.0", "1234567"},
      {"9007199254740993.0", "9007199254740992"},
      {"12345678901234567890.0", "12345678901234567168"},
      {"5e-324", "5e-324"},
      {"4.9406564584124654e-324", "5e-324"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1.0000000000000002", "1.0000000000000002"},
      // 2^-1017: the correctly rounded 16 digits miss it, the 16 digits above it read back.
      {"7.120236347223045e-307", "7.120236347223045e-307"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(canonical_json(json::parse(input)), expected);
  }
  // Values built in code, as a signer would: 64-bit extremes and repeated members.
  EXPECT_EQ(canonical_json(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(canonical_json(json::parse(R"({"a":1,"a":2})")), R"({"a":2})");
}

TEST(StrictBase64, DecodesOnlyTheOneTextOfEachValue) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AA==", std::string(1, '\0')},
      {"", std::nullopt},
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Z=g=", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm 9v", std::nullopt},
      {" Zm9v", std::nullopt},
      {"Zm-_", std::nullopt},
      {"Zm9v====", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto decoded = decode_base64_strict(text);
    ASSERT_EQ(decoded.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *expected);
    }
  }
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 200);
    const std::string text = encode_base64(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    if (n > 0) {
      EXPECT_EQ(decode_base64_strict(text), bytes) << n;
    }
  }
}

}  // namespace
}  // namespace tolvane
