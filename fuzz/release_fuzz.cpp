// The release manifest reader, fed signed payloads through the store's own fetch, for the
// Intel and the Apple silicon pair.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "platform/address_rule.h"
#include "trust/release.h"

namespace {

void check(const tolvane::StoreConfig& config, const tolvane::AppEntry& entry,
           std::string_view arch) {
  const auto release = tolvane::check_release(config, entry, "darwin", arch);
  if (!release) return;
  if (!release->file_name.starts_with(entry.package_prefix + "-")) {
    tolvane::fuzz::finding("an accepted package's file name lacks the tool's prefix");
  }
  if (release->size == 0 || release->sha256.size() != 64) {
    tolvane::fuzz::finding("an accepted package has no size or checksum");
  }
  if (!tolvane::is_plain_https_address(release->url)) {
    tolvane::fuzz::finding("an accepted package's address is not plain");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = tolvane::fuzz::parse_json(data, size);
  if (!payload) return 0;
  const auto entry = tolvane::fuzz::tool_entry();
  const auto config =
      tolvane::fuzz::memory_store({{entry.manifest_url, tolvane::fuzz::signed_envelope(*payload)}});
  check(config, entry, "x86_64");
  check(config, entry, "aarch64");
  return 0;
}
