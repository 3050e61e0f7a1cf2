// The host's property list reader: libplist, which reads the same XML and binary formats.
#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/property_list.h"

namespace tolvane {
namespace {

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// The library's own string getter stops the process on an assertion when the text holds a NUL,
// which a file can make; this reads around it, up to the first NUL.
std::string string_text(plist_t node) {
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return {};
  return std::string(text, ::strnlen(text, static_cast<std::size_t>(length)));
}

}  // namespace

Result<std::vector<std::optional<std::string>>> property_list_strings(
    std::string_view bytes, std::span<const std::string_view> keys) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("is not a property list");
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  const std::unique_ptr<void, PlistFree> owner(root);
  if (root == nullptr) return fail("is not a property list");

  std::vector<std::optional<std::string>> values(keys.size());
  if (plist_get_node_type(root) != PLIST_DICT) return values;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string key(keys[i]);
    const plist_t value = plist_dict_get_item(root, key.c_str());
    if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
      values[i] = string_text(value);
    }
  }
  return values;
}

}  // namespace tolvane
