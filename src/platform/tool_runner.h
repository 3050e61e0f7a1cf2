#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tolvane {

// Runs a command-line tool by absolute path and waits for it. Exit 0 answers its standard
// output (invalid UTF-8 replaced); a tool that cannot start answers "{path}: {system error
// text}"; a tool still running at its deadline is ended and answers "{path} did not finish
// within N seconds"; one that writes more than a few MiB to either stream is ended and answers
// "{path} wrote more than N MiB and was stopped"; any other end, a signal included, answers "{path}
// {standard error, its lines trimmed and joined by "; "}". Every run of the installer passes a
// deadline (ToolPaths::deadlines).
[[nodiscard]] Result<std::string> run_tool(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::optional<std::chrono::seconds> deadline = std::nullopt);

// Both streams of a tool that ended with status 0, invalid UTF-8 replaced; for tools that
// report on standard error even when they succeed (codesign -d). Failures as run_tool.
struct ToolOutput {
  std::string out;
  std::string err;
};
[[nodiscard]] Result<ToolOutput> run_tool_output(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::optional<std::chrono::seconds> deadline = std::nullopt);

// How a tool that exited by itself ended, whatever its status, with both streams (invalid
// UTF-8 replaced); for tools whose statuses mean different answers (codesign's 3: a requirement
// not met). A tool that cannot start, passes its deadline or its output bound, or dies by a
// signal fails as run_tool does.
struct ToolExit {
  int status = 0;
  std::string out;
  std::string err;
};
[[nodiscard]] Result<ToolExit> run_tool_exit(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::optional<std::chrono::seconds> deadline = std::nullopt);

// run_tool's sentence for a tool that ended with a status other than 0.
std::string tool_failure_text(const std::filesystem::path& program, const ToolExit& exit);

}  // namespace tolvane
