#include "trust/bundle_info.h"

#include <cstdint>
#include <string_view>

#include "platform/property_list.h"
#include "platform/system_error.h"
#include "platform/whole_file.h"

namespace tolvane {

namespace {

// Far beyond any real Info.plist; a larger file is not one worth reading.
constexpr std::uint64_t kMaxInfoPlistBytes = 16 * 1024 * 1024;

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

}  // namespace tolvane
