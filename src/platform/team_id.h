#pragma once

#include <string_view>

namespace tolvane {

// A team identifier as Apple issues them: ten characters A-Z and 0-9.
bool is_team_id(std::string_view text);

}  // namespace tolvane
