// The plutil stand-in's property list reader: whatever it converts is JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "plist_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto converted =
      tolvane::standin::plist_to_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (converted.outcome != tolvane::standin::PlistJson::Outcome::converted) return 0;
  if (!tolvane::fuzz::parse_json(converted.json)) {
    tolvane::fuzz::finding("a converted property list is not JSON");
  }
  return 0;
}
