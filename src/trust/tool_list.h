#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "trust/store_config.h"

namespace tolvane {

struct AppEntry {
  std::string id;
  std::string name;
  std::string summary;
  std::string package_prefix;
  std::string bundle_name;
  std::string manifest_url;
  std::string public_key;
  bool enabled = true;
  std::optional<std::string> info_url;
};

struct Catalogue {
  std::uint32_t format_version = 1;
  std::string channel;
  std::vector<AppEntry> apps;
};

std::string tool_list_address(const StoreConfig& config, std::string_view channel);
[[nodiscard]] Result<Catalogue> parse_tool_list(const nlohmann::json& payload,
                                                std::string_view channel);
// The checked list from the bytes of a signed list, wherever they came from: its signature
// verified with the configuration's list key, then parse_tool_list.
[[nodiscard]] Result<Catalogue> read_tool_list(const StoreConfig& config, std::string_view body,
                                               std::string_view channel);

[[nodiscard]] Result<Catalogue> fetch_tool_list(const StoreConfig& config,
                                                std::string_view channel);

}  // namespace tolvane
