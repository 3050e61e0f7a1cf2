#include "platform/team_id.h"

#include <algorithm>

namespace tolvane {

bool is_team_id(std::string_view text) {
  return text.size() == 10 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace tolvane
