// Host stand-in for the one plutil form the installer runs:
//
//   plutil -convert json -o - FILE
//     Reads an XML or binary property list and prints it as JSON on standard output.
//
// Like the real tool, dates, data and keyed-archive identifiers have no JSON form and fail
// the conversion. Every failure prints one short line on standard error and exits 1.
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/whole_file.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// A property list larger than this is not an Info.plist worth reading.
constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;

int usage() {
  std::fputs(
      "usage: plutil -convert json -o - FILE\n"
      "  (this stand-in converts one property list to JSON on standard output)\n",
      stderr);
  return 1;
}

int failed(const std::string& file, std::string_view why) {
  std::fprintf(stderr, "%s: %.*s\n", file.c_str(), static_cast<int>(why.size()), why.data());
  return 1;
}

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistOwner = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(void* memory) const { std::free(memory); }
};
std::string take_text(char* text) {
  const std::unique_ptr<char, CFree> owner(text);
  return text ? std::string(text) : std::string();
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
      char* text = nullptr;
      plist_get_string_val(node, &text);
      return ordered_json(take_text(text));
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
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (value == nullptr) {
          std::free(key);
          break;
        }
        auto name = take_text(key);
        auto item = to_json(value, depth + 1);
        if (!item) return std::nullopt;
        object[name] = std::move(*item);
      }
      return object;
    }
    default:
      return std::nullopt;
  }
}

// Like the real tool, whatever can be read is read, so a pipe in the file's place blocks it.
std::optional<std::string> read_file(const std::string& file) {
  auto bytes = tolvane::read_whole_file(file, kMaxFileBytes, tolvane::FileKinds::any);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return usage();
  const std::string_view convert = argv[1], format = argv[2], output = argv[3], target = argv[4];
  if (convert != "-convert" || output != "-o" || target != "-") return usage();
  if (format != "json") {
    std::fprintf(stderr, "plutil: this stand-in converts to json only, not '%s'\n", argv[2]);
    return 1;
  }
  const std::string file = argv[5];

  const auto bytes = read_file(file);
  if (!bytes) {
    return failed(file,
                  "file does not exist or is not readable or is not a regular file (Error "
                  "Domain=NSCocoaErrorDomain Code=260 \"The file couldn't be opened because "
                  "there is no such file.\")");
  }
  plist_t root = nullptr;
  if (!bytes->empty()) {
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
  }
  const PlistOwner owner(root);
  if (root == nullptr) {
    return failed(file,
                  "Property List error: The data couldn't be read because it isn't in the "
                  "correct format.");
  }
  const auto value = to_json(root, 0);
  if (!value) return failed(file, "invalid object in plist for destination format");

  const auto text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
