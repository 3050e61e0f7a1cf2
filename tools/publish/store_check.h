#pragma once

#include <ostream>
#include <string>

#include "trust/store_config.h"

namespace tolvane::publish {

// Runs the app's own tool-list load against a live store and reports, per tool, the release
// it would choose or the sentence it would show. Answers true when nothing was refused.
bool check_store(const StoreSettings& settings, const std::string& channel, std::ostream& out);

}  // namespace tolvane::publish
