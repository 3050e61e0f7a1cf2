#include "trust/status.h"

#include <charconv>
#include <system_error>
#include <vector>

#include "platform/property_list.h"
#include "platform/system_error.h"
#include "platform/whole_file.h"

namespace tolvane {

namespace {

// Far beyond any real Info.plist; a larger file is not one worth reading.
constexpr std::uint64_t kMaxInfoPlistBytes = 16 * 1024 * 1024;

std::optional<std::uint64_t> parse_version_part(std::string_view part) {
  // A part longer than one character may not begin with a zero.
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::string_view before_first_dash(std::string_view text) {
  return text.substr(0, text.find('-'));
}

}  // namespace

Result<BundleInfo> read_bundle_info(const std::filesystem::path& app_folder) {
  const auto bytes = read_whole_file(app_folder / "Contents" / "Info.plist", kMaxInfoPlistBytes);
  if (!bytes) {
    switch (bytes.error().kind) {
      case FileReadError::Kind::not_regular:
        return fail("Info.plist is not a regular file");
      case FileReadError::Kind::too_large:
        return fail("Info.plist is larger than 16 MiB");
      case FileReadError::Kind::system:
        return fail("Info.plist cannot be read: " + system_error_text(bytes.error().code));
    }
  }
  static constexpr std::string_view kKeys[] = {"CFBundleIdentifier", "CFBundleShortVersionString"};
  auto values = property_list_strings(*bytes, kKeys);
  if (!values) return fail("Info.plist " + values.error());
  if (!(*values)[0]) return fail("Info.plist has no CFBundleIdentifier");
  if (!(*values)[1]) return fail("Info.plist has no CFBundleShortVersionString");
  return BundleInfo{std::move(*(*values)[0]), std::move(*(*values)[1])};
}

Result<BundleInfo> read_bundle_info(const ToolPaths&, const std::filesystem::path& app_folder) {
  return read_bundle_info(app_folder);
}

std::optional<std::string> installed_version(const ToolPaths& tools,
                                             const std::filesystem::path& install_root,
                                             const AppEntry& entry) {
  const auto app_folder = install_root / entry.bundle_name;
  std::error_code ignored;
  if (!std::filesystem::is_directory(app_folder, ignored)) return std::nullopt;
  auto info = read_bundle_info(tools, app_folder);
  if (!info) return std::nullopt;  // a broken copy shows as not installed
  return std::move(info->version);
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    const auto number = parse_version_part(part);
    if (!number || numbers.size() == 3) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.size() != 3) return std::nullopt;
  return VersionTriple{numbers[0], numbers[1], numbers[2]};
}

std::string tool_status(const std::optional<std::string>& installed, std::string_view latest) {
  if (!installed) return "not_installed";
  const auto have = parse_version(before_first_dash(*installed));
  const auto offered = parse_version(before_first_dash(latest));
  if (!have || !offered) return "update_available";
  if (*have == *offered) return "up_to_date";
  return *have < *offered ? "update_available" : "newer_installed";
}

ToolStatus tool_status_for(const ToolPaths& tools, const ListedTool& listed,
                           const std::filesystem::path& install_root) {
  ToolStatus status;
  status.installed = installed_version(tools, install_root, listed.entry);
  if (!listed.release) {
    status.status = "unavailable";
    status.error = listed.release.error();
    return status;
  }
  status.status = tool_status(status.installed, listed.release->version);
  status.latest = listed.release->version;
  status.size = listed.release->size;
  return status;
}

}  // namespace tolvane
