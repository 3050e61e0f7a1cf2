#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::cli {

// The exit statuses, the same for every command.
enum ExitStatus : int {
  kExitDone = 0,     // every named tool ended installed, updated or already installed; no problem
  kExitFailed = 1,   // a tool failed, is not in the signed list, or an answer is an error
  kExitUsage = 2,    // the command line cannot be run
  kExitNoStore = 3,  // the store could not be reached or read
};

// The synopsis shown after a usage error.
std::string_view usage_text();

// Everything --help says: commands, options, output, exit statuses and the five settings.
std::string help_text();

// One command's help; none for a name that is not a command.
std::optional<std::string> command_help(std::string_view command);

}  // namespace tolvane::cli
