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
// manifests are checked in parallel by up to manifest_check_workers threads, each over a
// connection it keeps; manifest_workers_to_add says when more join.
[[nodiscard]] Result<std::vector<ListedTool>> load_tools(const StoreConfig& config,
                                                         std::string_view channel);

// The second half of load_tools, for a list already checked: its switched-off tools dropped,
// every other tool paired with its manifest's outcome.
std::vector<ListedTool> load_releases(const StoreConfig& config, Catalogue catalogue);

// How many manifests a tool-list load checks at once, given the number of tools and the
// process's limit of open files.
std::size_t manifest_check_workers(std::size_t tools, std::uint64_t open_file_limit);

// How many workers join a load after a tick in which checked_in_tick manifests were checked by
// running workers, with waiting manifests not yet taken and at most most workers in all: none
// while the workers check two a tick each, else three for each one running.
std::size_t manifest_workers_to_add(std::size_t running, std::size_t waiting, std::size_t most,
                                    std::size_t checked_in_tick);

}  // namespace tolvane
