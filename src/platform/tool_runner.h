#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tolvane {

// Runs a command-line tool by absolute path and waits for it. Exit 0 answers its standard
// output (invalid UTF-8 replaced); a tool that cannot start answers "{path}: {system error
// text}"; any other end, a signal included, answers "{path} {standard error, trimmed}".
[[nodiscard]] Result<std::string> run_tool(const std::filesystem::path& program,
                                           const std::vector<std::string>& args);

}  // namespace tolvane
