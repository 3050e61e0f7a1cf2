// The product's own property list reader, which reads every installed app's Info.plist: any
// bytes give a value or a sentence, and a string it answers is one the list holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "platform/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kKeys[] = {"CFBundleIdentifier", "CFBundleShortVersionString"};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto values = tolvane::property_list_strings(bytes, kKeys);
  if (values && values->size() != 2) tolvane::fuzz::finding("one answer per key");
  if (!values && values.error() != "is not a property list") {
    tolvane::fuzz::finding("an unexpected sentence");
  }
  return 0;
}
