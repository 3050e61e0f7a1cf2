#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tolvane {

// The exact bytes a signature covers.
std::string canonical_json(const nlohmann::json& value);

}  // namespace tolvane
