#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "trust/store_config.h"

namespace tolvane {

struct Details {
  std::string version;
  std::string released;
  std::vector<std::string> notes;
  std::string needs;
  std::vector<std::string> platforms;
  std::optional<std::string> site;
  std::optional<std::string> support;
};

// Members in the page's order, nulls written.
nlohmann::ordered_json to_json(const Details& details);

// The body of the app_info command: the tool's details from the tool list of `channel`.
[[nodiscard]] Result<Details> app_info(const StoreConfig& config, std::string_view channel,
                                       std::string_view id);

}  // namespace tolvane
