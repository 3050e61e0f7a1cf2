#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/tool_paths.h"
#include "settings/settings.h"
#include "trust/store_config.h"

namespace tolvane {

struct ToolItem {
  std::string id;
  std::string name;
  std::string summary;
  std::string bundle_name;
  bool has_info = false;
  std::optional<std::string> latest;
  std::optional<std::string> installed;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::uint64_t> size;
};

struct AppState {
  std::optional<std::string> catalogue_error;
  std::vector<ToolItem> apps;
  Settings settings;
  std::string platform;
  std::string data_dir;
  std::string install_root;
  std::string version;
};

// Members in the page's order, nulls written.
nlohmann::ordered_json to_json(const ToolItem& item);
nlohmann::ordered_json to_json(const AppState& state);

// The body of get_state, for the data folder and the home folder given. Never fails: every
// problem is reported inside the record.
AppState get_state(const std::filesystem::path& data_dir,
                   const std::optional<std::filesystem::path>& home, const StoreFactory& store);

}  // namespace tolvane
