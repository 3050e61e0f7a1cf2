#include "platform/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/path_text.h"
#include "platform/spawn.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace tolvane {

namespace {

// Reads both pipes until both end; polling keeps a tool that fills one pipe while we wait on
// the other from blocking us both.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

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

}  // namespace

Result<ToolOutput> run_tool_output(const std::filesystem::path& program,
                                   const std::vector<std::string>& args) {
  const auto cannot_start = [&](int code) {
    return fail(path_text(program) + ": " + system_error_text(code));
  };

  Pipe out, err;
  if (const int e = make_pipe(out); e != 0) return cannot_start(e);
  if (const int e = make_pipe(err); e != 0) return cannot_start(e);

  SpawnFileActions actions;
  if (!actions.ok()) return cannot_start(ENOMEM);
  if (const int e =
          ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      e != 0) {
    return cannot_start(e);
  }
  if (const int e = ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1); e != 0) {
    return cannot_start(e);
  }
  if (const int e = ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2); e != 0) {
    return cannot_start(e);
  }

  CleanSignalAttributes attributes;
  if (!attributes.ok()) return cannot_start(ENOMEM);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string program_text = program.native();
  argv.push_back(program_text.data());
  std::vector<std::string> arg_copies = args;
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // posix_spawn reports a failed exec (missing file, no permission, bad format) as its own
  // result rather than as an exit status of the child.
  pid_t pid = -1;
  if (const int e = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(),
                                  argv.data(), environ);
      e != 0) {
    return cannot_start(e);
  }

  out.write.reset();
  err.write.reset();
  std::string stdout_bytes, stderr_bytes;
  drain(out.read.get(), err.read.get(), stdout_bytes, stderr_bytes);
  out.read.reset();
  err.read.reset();

  const int status = wait_for_child(pid);  // always, so no zombie is left
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return ToolOutput{utf8_lossy(stdout_bytes), utf8_lossy(stderr_bytes)};
  }
  return fail(path_text(program) + " " + one_line(utf8_lossy(stderr_bytes)));
}

Result<std::string> run_tool(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  auto output = run_tool_output(program, args);
  if (!output) return fail(output.error());
  return std::move(output->out);
}

}  // namespace tolvane
