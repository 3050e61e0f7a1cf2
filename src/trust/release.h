#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "trust/store_config.h"
#include "trust/tool_list.h"

namespace tolvane {

// The target pair of this build: the macOS Intel product, whatever the host.
inline constexpr std::string_view kBuildOs = "macos";
inline constexpr std::string_view kBuildArch = "x86_64";

struct Release {
  std::string version;
  std::string file_name;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct ListedTool {
  AppEntry entry;
  Result<Release> release;
};

struct PlatformPair {
  std::string platform;
  std::string architecture;
};

PlatformPair normalise_platform(std::string_view os_name, std::string_view arch_name);
[[nodiscard]] Result<Release> check_release(const StoreConfig& config, const AppEntry& entry,
                                            std::string_view os_name, std::string_view arch_name);
// The checked list without switched-off tools, each paired with its manifest's outcome. The
// manifests are fetched as one batch (Fetcher::fetch_documents), many at once, and each is
// checked as it arrives.
[[nodiscard]] Result<std::vector<ListedTool>> load_tools(const StoreConfig& config,
                                                         std::string_view channel);

// The second half of load_tools, for a list already checked: its switched-off tools dropped,
// every other tool paired with its manifest's outcome.
std::vector<ListedTool> load_releases(const StoreConfig& config, Catalogue catalogue);

}  // namespace tolvane
