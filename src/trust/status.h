#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/tool_paths.h"
#include "trust/release.h"
#include "trust/tool_list.h"

namespace tolvane {

struct BundleInfo {
  std::string bundle_id;
  std::string version;
};

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

struct ToolStatus {
  std::string status;
  std::optional<std::string> installed;
  std::optional<std::string> latest;
  std::optional<std::uint64_t> size;
  std::optional<std::string> error;
};

// The identity and version in the app's Contents/Info.plist, read in this process.
[[nodiscard]] Result<BundleInfo> read_bundle_info(const std::filesystem::path& app_folder);
[[nodiscard]] Result<BundleInfo> read_bundle_info(const ToolPaths& tools,
                                                  const std::filesystem::path& app_folder);
std::optional<std::string> installed_version(const ToolPaths& tools,
                                             const std::filesystem::path& install_root,
                                             const AppEntry& entry);
std::optional<VersionTriple> parse_version(std::string_view text);
std::string tool_status(const std::optional<std::string>& installed, std::string_view latest);
ToolStatus tool_status_for(const ToolPaths& tools, const ListedTool& listed,
                           const std::filesystem::path& install_root);

}  // namespace tolvane
