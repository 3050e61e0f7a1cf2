#include "platform/tool_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_tree.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// /dev/fd lists the calling process's descriptors on Linux and macOS alike (the listing's own
// among them, the same in every count).
std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/dev/fd")) ++n;
  return n;
}

// The process's state letter as ps shows it (R, S, Z...), or "gone" when there is no such
// process: ps then fails without a word.
std::string process_state(pid_t pid) {
  const auto ps = run_tool("/bin/ps", {"-o", "stat=", "-p", std::to_string(pid)});
  if (!ps) {
    EXPECT_EQ(ps.error(), "/bin/ps ");
    return "gone";
  }
  const auto letter = ps->find_first_not_of(" \t\n");
  return letter == std::string::npos ? "gone" : ps->substr(letter, 1);
}

// Leaves the tool's session and process group, then sleeps holding the streams it inherited.
constexpr const char* kSessionHelper = "perl -MPOSIX -e 'POSIX::setsid(); sleep 30'";

// Waits until the process has ended (gone, or a zombie left to init): its state letter.
std::string state_after_end(pid_t pid) {
  std::string state;
  for (int i = 0; i < 100; ++i) {
    state = process_state(pid);
    if (state == "gone" || state == "Z") break;
    ::usleep(10'000);
  }
  return state;
}

pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

struct RunCase {
  std::string name;
  fs::path program;
  std::vector<std::string> args;
  bool ok;
  std::string text;  // the answer on success, the error text on failure
};

// Files that exist but cannot be run, in a folder of their own.
class NotRunnable {
 public:
  NotRunnable() {
    dir_ = fs::temp_directory_path() / ("tool-runner-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "plain") << "#!/bin/sh\nexit 0\n";
    ::chmod((dir_ / "plain").c_str(), 0644);
    std::ofstream(dir_ / "garbage") << "\x01\x02 not a program";
    ::chmod((dir_ / "garbage").c_str(), 0755);
  }
  ~NotRunnable() { fs::remove_all(dir_); }
  fs::path path(const char* name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

TEST(ToolRunner, AnswersOutputOrTheSentenceForEachEnding) {
  const NotRunnable files;
  const std::vector<RunCase> cases = {
      {"exit 0 answers stdout",
       "/bin/sh",
       {"-c", "printf 'hello\\n'; echo noise >&2"},
       true,
       "hello\n"},
      {"arguments reach the tool verbatim, no shell",
       "/usr/bin/printf",
       {"%s|", "a b", "$HOME", "'q'", ";ls"},
       true,
       "a b|$HOME|'q'|;ls|"},
      {"invalid UTF-8 replaced",
       "/bin/sh",
       {"-c", "printf 'a\\377b\\303'"},
       true,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"stdin is empty, never the caller's", "/bin/cat", {}, true, ""},
      {"missing program",
       "/nonexistent/tool",
       {},
       false,
       "/nonexistent/tool: No such file or directory (os error 2)"},
      {"no execute permission",
       files.path("plain"),
       {},
       false,
       files.path("plain").string() + ": Permission denied (os error 13)"},
      {"not a program",
       files.path("garbage"),
       {},
       false,
       files.path("garbage").string() + ": Exec format error (os error 8)"},
      {"non-zero status quotes stderr as one line",
       "/bin/sh",
       {"-c",
        "printf 'out\\n'; printf ' \\n\\t bad thing\\r\\n  second line \\n\\nthird' >&2; exit 3"},
       false,
       "/bin/sh bad thing; second line; third"},
      {"non-zero status with silent stderr", "/bin/sh", {"-c", "exit 1"}, false, "/bin/sh "},
      {"killed by a signal",
       "/bin/sh",
       {"-c", "echo dying >&2; kill -9 $$"},
       false,
       "/bin/sh dying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t fds_before = open_fd_count();
    const auto result = run_tool(c.program, c.args);
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_EQ(result.has_value(), c.ok) << (result ? *result : result.error());
    if (result.has_value() != c.ok) continue;
    EXPECT_EQ(c.ok ? *result : result.error(), c.text);
  }
}

// Each case ends at its one-second deadline, whatever keeps it going, and leaves nothing
// running: the tool, and what it started, are ended and reaped.
TEST(ToolRunner, AToolPastItsDeadlineIsEndedAndNamed) {
  const fs::path dir = fs::temp_directory_path() / ("tool-deadline-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path helper = dir / "helper.pid";
  struct Case {
    const char* name;
    std::string script;
    bool starts_helper = false;
  };
  const std::vector<Case> cases = {
      {"silent and sleeping", "sleep 30"},
      {"streams closed, still running", "exec >/dev/null 2>&1; sleep 30"},
      {"a helper holds the output open",
       "sleep 30 & echo $! > '" + helper.string() + "'; printf partial; wait", true},
      {"a helper in a session of its own holds the output open",
       std::string(kSessionHelper) + " & echo $! > '" + helper.string() + "'; printf partial; wait",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(helper);
    const std::size_t fds_before = open_fd_count();
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_tool("/bin/sh", {"-c", c.script}, std::chrono::seconds(1));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "/bin/sh did not finish within 1 second");
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // the tool was reaped
    if (c.starts_helper) {
      ASSERT_TRUE(fs::exists(helper));
      const pid_t pid = read_pid(helper);
      ASSERT_GT(pid, 0);
      // Ended with the tool. An orphan is left to init, which may reap it late: a zombie
      // (state Z) has ended too.
      const std::string state = state_after_end(pid);
      EXPECT_TRUE(state == "gone" || state == "Z") << "the helper is in state " << state;
    }
  }
  // Within its deadline a tool answers as ever.
  const auto quick = run_tool("/bin/sh", {"-c", "printf done"}, std::chrono::seconds(5));
  ASSERT_TRUE(quick.has_value()) << quick.error();
  EXPECT_EQ(*quick, "done");
  fs::remove_all(dir);
}

// A tool that has ended is done, whatever it left holding its streams: its answer is what it
// wrote, at once, not at the deadline.
TEST(ToolRunner, AToolIsDoneWhenItEndsWhileAHelperHoldsItsStreams) {
  const fs::path dir = fs::temp_directory_path() / ("tool-helper-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path helper = dir / "helper.pid";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a helper in the tool's group", "sleep 30"},
      {"a helper in a session of its own", kSessionHelper},
  };
  for (const auto& [name, start_helper] : cases) {
    SCOPED_TRACE(name);
    fs::remove(helper);
    const std::size_t fds_before = open_fd_count();
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_tool(
        "/bin/sh",
        {"-c", start_helper + " & echo $! > '" + helper.string() + "'; printf done; echo note >&2"},
        std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.has_value() ? *result == "done" : false)
        << (result ? *result : result.error());
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // The helper is not the runner's to end: it outlives a tool that succeeded.
    const pid_t pid = read_pid(helper);
    ASSERT_GT(pid, 0);
    EXPECT_NE(process_state(pid), "gone");
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(state_after_end(pid) == "gone" || process_state(pid) == "Z");
  }
  fs::remove_all(dir);
}

// Output beyond the bound ends the tool, with a sentence, before it costs more memory.
TEST(ToolRunner, AToolThatWritesWithoutEndIsStopped) {
  const std::vector<std::pair<fs::path, std::vector<std::string>>> cases = {
      {"/usr/bin/yes", {}},
      {"/bin/sh", {"-c", "yes 'on the error stream' >&2"}},
  };
  for (const auto& [program, args] : cases) {
    SCOPED_TRACE(program.string());
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_tool(program, args, std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), program.string() + " wrote more than 8 MiB and was stopped");
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }
}

TEST(ProcessTree, DescendantsAreFoundThroughEveryGeneration) {
  const auto table = parse_process_table(
      "    1     0\n  100     1\n  200   100\n  201   100\n  300   200\n  400     1\n"
      "  garbage\n  500   300 extra\n  600   300\n");
  EXPECT_EQ(descendants_of(100, table), (std::vector<pid_t>{200, 201, 300, 600}));
  EXPECT_EQ(descendants_of(400, table), std::vector<pid_t>{});
  // A table read while pids are reused may hold a loop; it still ends.
  EXPECT_EQ(descendants_of(7, {{7, 8}, {8, 7}}), std::vector<pid_t>{8});
}

// Nothing of this program's environment (HOME, PATH, its locale...) reaches a tool.
TEST(ToolRunner, ToolsStartWithTheFixedEnvironment) {
  // macOS has no C.UTF-8 locale.
#if defined(__APPLE__)
  const std::string locale = "en_US.UTF-8";
#else
  const std::string locale = "C.UTF-8";
#endif
  const auto env = run_tool("/usr/bin/env", {});
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ(*env,
            "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nLANG=" + locale + "\nLC_ALL=" + locale + "\n");
}

TEST(ToolRunner, LargeOutputOnBothPipesDoesNotDeadlock) {
  // stderr is filled first, well past a pipe buffer, while stdout is still waiting.
  const std::string script =
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o; "
      "head -c 1000000 /dev/zero | tr '\\0' e >&2; exit ";
  const auto ok = run_tool("/bin/sh", {"-c", script + "0"});
  ASSERT_TRUE(ok.has_value()) << ok.error().substr(0, 200);
  EXPECT_EQ(ok->size(), 5'000'000u);
  EXPECT_EQ(ok->find_first_not_of('o'), std::string::npos);

  const auto failed = run_tool("/bin/sh", {"-c", script + "2"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().size(), std::string("/bin/sh ").size() + 4'000'000u);
}

TEST(ToolRunner, OutputOfASuccessKeepsBothStreamsAFailureIsTheSameSentence) {
  const auto ok = run_tool_output("/bin/sh", {"-c", "printf out; printf 'Team=X\\n\\377' >&2"});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->out, "out");
  EXPECT_EQ(ok->err, "Team=X\n\xEF\xBF\xBD");

  const auto failed = run_tool_output("/bin/sh", {"-c", "echo said >&2; exit 3"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "/bin/sh said");
}

TEST(ToolRunner, LeavesNoChildBehind) {
  const auto result = run_tool("/bin/sh", {"-c", "exit 4"});
  ASSERT_FALSE(result.has_value());
  // Every child was reaped: there is nothing left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(ToolRunner, ToolStartsWithDefaultSignalHandling) {
  const fs::path report = TOLVANE_SIGNAL_REPORT;
  // The report sees what a child starts with: a shell's ignored signal survives its exec.
  const auto seen = run_tool("/bin/sh", {"-c", "trap '' PIPE; exec \"$0\"", report.string()});
  ASSERT_TRUE(seen.has_value()) << seen.error();
  EXPECT_EQ(*seen, "blocked:\nignored: " + std::to_string(SIGPIPE) + "\n");

  // What a test server or a worker thread did to this process's signals stays here.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const auto status = run_tool(report, {});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, "blocked:\nignored:\n");
}

}  // namespace
}  // namespace tolvane
