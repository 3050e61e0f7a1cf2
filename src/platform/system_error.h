#pragma once

#include <string>
#include <system_error>

namespace tolvane {

// "{description} (os error {code})", the form every operating-system error takes for the person.
std::string system_error_text(int code);
std::string system_error_text(const std::error_code& error);

}  // namespace tolvane
