// Host stand-in for the one plutil form the installer runs:
//
//   plutil -convert json -o - FILE
//     Reads an XML or binary property list and prints it as JSON on standard output.
//
// Like the real tool, dates, data and keyed-archive identifiers have no JSON form and fail
// the conversion. Every failure prints one short line on standard error and exits 1.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/whole_file.h"
#include "plist_json.h"

namespace {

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
  const auto converted = tolvane::standin::plist_to_json(*bytes);
  using Outcome = tolvane::standin::PlistJson::Outcome;
  if (converted.outcome == Outcome::unreadable) {
    return failed(file,
                  "Property List error: The data couldn't be read because it isn't in the "
                  "correct format.");
  }
  if (converted.outcome == Outcome::no_json_form) {
    return failed(file, "invalid object in plist for destination format");
  }
  const auto& text = converted.json;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
