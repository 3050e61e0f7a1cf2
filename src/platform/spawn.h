#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// Where a child's standard streams go. Standard input is /dev/null unless inherited.
enum class ChildStdio {
  capture,  // output and errors are collected
  discard,  // output and errors go to /dev/null
  inherit,  // the three streams are ours
};

// Every child starts with a fixed environment, never the program's own: a search path of the
// system folders and a UTF-8 locale, so what a tool prints or matches does not depend on how
// the program was started. A desktop child (the link opener) also gets what reaches the
// person's desktop session where the system needs it.
enum class ChildEnvironment { tool, desktop };

// A tool's answer is a few lines; this is far above any and still small in memory.
inline constexpr std::size_t kChildOutputLimit = std::size_t{8} << 20;

struct ChildRequest {
  std::filesystem::path program;  // absolute; never looked up in a search path
  std::vector<std::string> args;
  ChildStdio stdio = ChildStdio::capture;
  ChildEnvironment environment = ChildEnvironment::tool;
  // Past this the child and what it started are killed and the child is reaped.
  std::optional<std::chrono::milliseconds> deadline{};
  // Ending the child at its deadline or over its output limit also ends every process still
  // descending from it, those in a session of their own included; without, its process group.
  bool end_whole_tree = true;
  // Captured bytes kept of each stream; a child that writes more is ended.
  std::size_t output_limit = kChildOutputLimit;
};

struct ChildEnd {
  int status = -1;  // the wait status; meaningless when timed_out or over_limit
  bool timed_out = false;
  bool over_limit = false;  // a stream passed output_limit; the child was ended
  std::string out;          // captured standard output
  std::string err;          // captured standard error

  bool exited_zero() const;
};

// Starts the child and waits for it to end or for its deadline, reaping it on every path. A
// child that has ended is done, even while something it started still holds its streams: what
// is already in them is read and the rest left. The error
// is the system error of a start that failed (a missing program, no permission, a bad format).
[[nodiscard]] std::expected<ChildEnd, int> run_child(const ChildRequest& request);

// Starts the child and returns at once; a detached waiter reaps it. 0, or the start's error.
[[nodiscard]] int start_child(const ChildRequest& request);

// The environment every child gets, as NAME=value lines.
std::vector<std::string> child_environment(ChildEnvironment kind);

}  // namespace tolvane
