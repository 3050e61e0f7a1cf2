// The tool list reader, fed signed payloads through the store's own fetch.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/address_rule.h"
#include "trust/tool_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = tolvane::fuzz::parse_json(data, size);
  if (!payload) return 0;
  const auto config = tolvane::fuzz::memory_store(
      {{tolvane::fuzz::stable_list_address(), tolvane::fuzz::signed_envelope(*payload)}});
  const auto catalogue = tolvane::fetch_tool_list(config, "stable");
  if (!catalogue) return 0;
  // Whatever the list names is fetched later; an address it lets through must be plain.
  for (const auto& app : catalogue->apps) {
    if (!tolvane::is_plain_https_address(app.manifest_url)) {
      tolvane::fuzz::finding("an accepted list names a manifest address that is not plain");
    }
    if (app.info_url && !tolvane::is_plain_https_address(*app.info_url)) {
      tolvane::fuzz::finding("an accepted list names a details address that is not plain");
    }
  }
  return 0;
}
