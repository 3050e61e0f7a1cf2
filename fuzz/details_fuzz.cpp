// The details reader, fed signed payloads through the store's own fetch after a fixed list.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "trust/details.h"
#include "trust/tool_list.h"

namespace {

// The signed list naming the tool whose details are read.
std::string tool_list() {
  const auto entry = tolvane::fuzz::tool_entry();
  const nlohmann::json app = {{"id", entry.id},
                              {"name", entry.name},
                              {"summary", entry.summary},
                              {"package_prefix", entry.package_prefix},
                              {"bundle_name", entry.bundle_name},
                              {"manifest_url", entry.manifest_url},
                              {"public_key", entry.public_key},
                              {"enabled", true},
                              {"info_url", *entry.info_url}};
  return tolvane::fuzz::signed_envelope(
      {{"format_version", 1}, {"channel", "stable"}, {"apps", {app}}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = tolvane::fuzz::parse_json(data, size);
  if (!payload) return 0;
  static const std::string list = tool_list();
  const auto config = tolvane::fuzz::memory_store(
      {{tolvane::fuzz::stable_list_address(), list},
       {*tolvane::fuzz::tool_entry().info_url, tolvane::fuzz::signed_envelope(*payload)}});
  const auto details = tolvane::app_info(config, "stable", "ambrel");
  if (!details) return 0;
  // The page gets the details as JSON; accepted texts must serialise strictly.
  try {
    (void)tolvane::to_json(*details).dump();
  } catch (const std::exception&) {
    tolvane::fuzz::finding("accepted details cannot be written as JSON");
  }
  return 0;
}
