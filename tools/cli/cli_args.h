#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "trust/store_config.h"

namespace tolvane::cli {

// What one command line asks for.
struct Invocation {
  enum class Mode { run, help, version };
  Mode mode = Mode::run;
  // The command; for help, the command whose help is asked for (empty: all of it).
  std::string command;
  std::vector<std::string> operands;
  bool outdated = false;   // install --outdated
  bool reinstall = false;  // install --reinstall
  StoreSettings store;
  std::string team_id;
};

// Reads the command line (without the program's name). Options may stand before or after the
// command; "--" ends them. The error is the problem, one sentence, for a usage message. `store`
// and `team_id` are the build's, which the options replace for this run.
[[nodiscard]] Result<Invocation> parse_command_line(const std::vector<std::string>& args,
                                                    StoreSettings store, std::string team_id);

}  // namespace tolvane::cli
