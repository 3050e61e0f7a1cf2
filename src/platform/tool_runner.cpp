#include "platform/tool_runner.h"

#include <sys/wait.h>

#include <string_view>
#include <utility>

#include "platform/path_text.h"
#include "platform/spawn.h"
#include "platform/system_error.h"
#include "platform/utf8.h"

namespace tolvane {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// A tool's error output as one line: its lines trimmed, blank ones dropped, joined by "; ",
// so that a message quoting it stays one sentence.
std::string one_line(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = trim(text.substr(0, end));
    if (!line.empty()) {
      if (!out.empty()) out += "; ";
      out += line;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string seconds_text(std::chrono::seconds span) {
  const auto n = span.count();
  return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

}  // namespace

Result<ToolExit> run_tool_exit(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               std::optional<std::chrono::seconds> deadline) {
  ChildRequest request{.program = program, .args = args};
  if (deadline) request.deadline = *deadline;
  const auto end = run_child(request);
  if (!end) return fail(path_text(program) + ": " + system_error_text(end.error()));
  if (end->timed_out) {
    return fail(path_text(program) + " did not finish within " + seconds_text(*deadline));
  }
  if (end->over_limit) {
    return fail(path_text(program) + " wrote more than " + std::to_string(kChildOutputLimit >> 20) +
                " MiB and was stopped");
  }
  ToolExit exit{.status = -1, .out = utf8_lossy(end->out), .err = utf8_lossy(end->err)};
  if (end->status < 0 || !WIFEXITED(end->status)) return fail(tool_failure_text(program, exit));
  exit.status = WEXITSTATUS(end->status);
  return exit;
}

std::string tool_failure_text(const std::filesystem::path& program, const ToolExit& exit) {
  return path_text(program) + " " + one_line(exit.err);
}

Result<ToolOutput> run_tool_output(const std::filesystem::path& program,
                                   const std::vector<std::string>& args,
                                   std::optional<std::chrono::seconds> deadline) {
  auto exit = run_tool_exit(program, args, deadline);
  if (!exit) return fail(exit.error());
  if (exit->status != 0) return fail(tool_failure_text(program, *exit));
  return ToolOutput{std::move(exit->out), std::move(exit->err)};
}

Result<std::string> run_tool(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             std::optional<std::chrono::seconds> deadline) {
  auto output = run_tool_output(program, args, deadline);
  if (!output) return fail(output.error());
  return std::move(output->out);
}

}  // namespace tolvane
