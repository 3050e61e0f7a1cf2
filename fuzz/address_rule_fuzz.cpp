// The plain address rule against libcurl's own reading of the address: one the rule lets
// through is https, with no user part, query or fragment, and libcurl connects to the host
// the rule looked at.
#include <curl/curl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/address_rule.h"

namespace {

using tolvane::fuzz::finding;

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

bool has_part(CURLU* url, CURLUPart part, std::string* text = nullptr) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return false;
  const std::unique_ptr<char, TextFree> owner(value);
  if (text) *text = value;
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view head) {
  if (head.size() > text.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(head[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  if (!tolvane::is_plain_https_address(address)) return 0;
  // libcurl refuses some addresses the rule lets through; those are never fetched.
  const std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return 0;
  std::string scheme, host;
  if (!has_part(url.get(), CURLUPART_SCHEME, &scheme) || scheme != "https") {
    finding("a plain address is not https to libcurl");
  }
  if (has_part(url.get(), CURLUPART_USER) || has_part(url.get(), CURLUPART_PASSWORD) ||
      has_part(url.get(), CURLUPART_OPTIONS)) {
    finding("a plain address carries a user part for libcurl");
  }
  if (has_part(url.get(), CURLUPART_QUERY) || has_part(url.get(), CURLUPART_FRAGMENT)) {
    finding("a plain address carries a query or fragment for libcurl");
  }
  if (!has_part(url.get(), CURLUPART_HOST, &host) || host.empty()) {
    finding("a plain address has no host for libcurl");
  }
  // libcurl writes numeric addresses in its own form ("[::0]" as "[::]", "127.1" as
  // "127.0.0.1") and decodes percent escapes; only other names are compared as written.
  const std::string_view rest = std::string_view(address).substr(8);
  if (host.front() == '[' || host.find_first_not_of("0123456789.") == std::string::npos ||
      rest.substr(0, rest.find('/')).find('%') != std::string_view::npos) {
    return 0;
  }
  if (!starts_with_ignoring_case(rest.substr(0, rest.find('/')), host)) {
    finding("libcurl connects to another host than the rule checked");
  }
  return 0;
}
