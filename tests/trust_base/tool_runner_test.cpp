#include "platform/tool_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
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
  // What a test server or a worker thread did to this process's signals stays here.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const auto status = run_tool("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(status.has_value()) << status.error();
  // Signals 1 to 31 only: the C library reserves the first real-time ones for itself.
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(status->c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2)
      << *status;
  EXPECT_EQ(blocked & 0x7FFFFFFFull, 0u) << *status;
  EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << *status;
}

}  // namespace
}  // namespace tolvane
