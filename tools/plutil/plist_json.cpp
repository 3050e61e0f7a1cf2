#include "plist_json.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace tolvane::standin {
namespace {

using ordered_json = nlohmann::ordered_json;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistOwner = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(void* memory) const { std::free(memory); }
};
// The library's getters for string and key text stop the process on an assertion when the
// text holds a NUL, which a file can make; these read around them, up to the first NUL (what
// the library's own writers keep of such a text).

std::string string_text(plist_t node) {
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return {};
  return std::string(text, ::strnlen(text, static_cast<std::size_t>(length)));
}

// The library writes a key alone as a string; a binary list can make any object a key.
std::optional<std::string> key_text(plist_t key) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (key != nullptr) plist_to_bin(key, &bytes, &length);
  const std::unique_ptr<char, CFree> bytes_owner(bytes);
  plist_t copy = nullptr;
  if (bytes != nullptr) plist_from_bin(bytes, length, &copy);
  const PlistOwner copy_owner(copy);
  if (copy == nullptr || plist_get_node_type(copy) != PLIST_STRING) return std::nullopt;
  return string_text(copy);
}

// The JSON form of one node, or nothing when the node has none.
std::optional<ordered_json> to_json(plist_t node, int depth) {
  if (depth > 512) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return ordered_json(value != 0);
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Property list integers are signed; this libplist keeps negatives as their bits.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return ordered_json(static_cast<std::int64_t>(value));
      }
      return ordered_json(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return ordered_json(value);
    }
    case PLIST_STRING: {
      return ordered_json(string_text(node));
    }
    case PLIST_ARRAY: {
      auto array = ordered_json::array();
      const auto size = plist_array_get_size(node);
      for (std::uint32_t index = 0; index < size; ++index) {
        auto item = to_json(plist_array_get_item(node, index), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return array;
    }
    case PLIST_DICT: {
      auto object = ordered_json::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      const std::unique_ptr<void, CFree> iter_owner(iter);
      while (true) {
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, nullptr, &value);
        if (value == nullptr) break;
        auto name = key_text(plist_dict_item_get_key(value));
        auto item = to_json(value, depth + 1);
        if (!name || !item) return std::nullopt;
        object[*name] = std::move(*item);
      }
      return object;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

PlistJson plist_to_json(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {};
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  const PlistOwner owner(root);
  if (root == nullptr) return {};
  const auto value = to_json(root, 0);
  if (!value) return {PlistJson::Outcome::no_json_form, {}};
  return {PlistJson::Outcome::converted,
          value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace tolvane::standin
