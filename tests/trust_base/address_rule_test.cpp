#include "platform/address_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr const char* kNotPlain =
    "An address in the signed list is not a plain https address. Refused.";

std::string address_of_length(std::size_t bytes) {
  const std::string head = "https://store.example/";
  return head + std::string(bytes - head.size(), 'x');
}

TEST(PlainHttpsAddress, AcceptsOnlyPlainHttpsAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://store.example/packages/latest-stable.json", true},
      {"https://store.example:8443/packages", true},
      {"https://store.example/a%20b/%3F", true},
      {"https://store.example", true},
      {"https://a", true},
      {"https://store.example/ünï/código", true},
      {"https://[::1]:443/x", true},
      {address_of_length(4096), true},
      {address_of_length(4097), false},
      {"", false},
      {"https:/", false},
      {"https://", false},
      {"http://store.example/packages", false},
      {"HTTPS://store.example/packages", false},
      {"ftp://store.example/packages", false},
      {" https://store.example/", false},
      {"https:///packages", false},
      {"https://.store.example/", false},
      {"https://:443/packages", false},
      {"https://store.example/list.json?channel=early", false},
      {"https://store.example/list.json#top", false},
      {"https://user@store.example/", false},
      {"https://user:pw@store.example/", false},
      {"https://store.example/a b", false},
      {"https://store.example\\@evil.example/", false},
      {"https://store.example/a\\b", false},
      // Control characters: a NUL would cut the address handed to the network short.
      {std::string("https://store.example/m/a.json\0/ignored", 39), false},
      {std::string("https://127.0.0.1:8443\0.evil.example/m.json", 43), false},
      {"https://store.example/a\tb", false},
      {"https://store.example/a\nb", false},
      {"https://store.example/a\rb", false},
      {"https://store.example/a\x1f", false},
      {"https://store.example/a\x7f", false},
      {"https://store.example\x01/", false},
      {"https://store.example/a\xC2\x80"
       "b",
       true},  // U+0080 is not ASCII: it passes
  };
  for (const auto& [address, plain] : cases) {
    SCOPED_TRACE(::testing::PrintToString(address.substr(0, 80)));
    const auto result = is_plain_https_address(address);
    EXPECT_EQ(result.has_value(), plain);
    if (!result.has_value()) {
      EXPECT_EQ(result.error(), kNotPlain);
    }
  }
}

}  // namespace
}  // namespace tolvane
