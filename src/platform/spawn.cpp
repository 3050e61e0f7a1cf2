#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/process_tree.h"
#include "platform/unique_fd.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__APPLE__)
constexpr const char* kLocale = "en_US.UTF-8";
#else
constexpr const char* kLocale = "C.UTF-8";
#endif

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class Attributes {
 public:
  Attributes() { initialised_ = ::posix_spawnattr_init(&attr_) == 0; }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() {
    if (initialised_) ::posix_spawnattr_destroy(&attr_);
  }
  // The child gets default signal handling and no blocked signals, not what the program
  // ignores (SIGPIPE) or a worker thread blocks; with a deadline, a process group of its own
  // so that ending it also ends what it started.
  int set_up(bool own_group) {
    if (!initialised_) return ENOMEM;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
#if defined(__APPLE__)
    // Only the streams set up below reach the child, whatever another thread opened without
    // close-on-exec.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    if (int e = ::posix_spawnattr_setsigdefault(&attr_, &all); e != 0) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &none); e != 0) return e;
    if (own_group) {
      if (int e = ::posix_spawnattr_setpgroup(&attr_, 0); e != 0) return e;
    }
    return ::posix_spawnattr_setflags(&attr_, flags);
  }
  const posix_spawnattr_t* get() const {
    return &attr_;
  }

 private:
  posix_spawnattr_t attr_{};
  bool initialised_ = false;
};

int open_null(FileActions& actions, int fd) {
  return ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                            fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
}

int keep_stream(FileActions& actions, int fd) {
#if defined(__APPLE__)
  return ::posix_spawn_file_actions_addinherit_np(actions.get(), fd);
#else
  (void)actions;
  (void)fd;
  return 0;
#endif
}

// Strings that stay alive while the child starts.
struct Arguments {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  explicit Arguments(std::vector<std::string> values) : strings(std::move(values)) {
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char* const* get() { return pointers.data(); }
};

struct Started {
  pid_t pid = -1;
  Pipe out, err;
};

std::expected<Started, int> start(const ChildRequest& request) {
  Started child;
  FileActions actions;
  if (!actions.ok()) return std::unexpected(ENOMEM);
  int e = 0;
  switch (request.stdio) {
    case ChildStdio::capture:
      if ((e = make_pipe(child.out)) != 0 || (e = make_pipe(child.err)) != 0) break;
      // dup2 clears close-on-exec on the child's copies only.
      if ((e = open_null(actions, STDIN_FILENO)) != 0) break;
      if ((e = ::posix_spawn_file_actions_adddup2(actions.get(), child.out.write.get(),
                                                  STDOUT_FILENO)) != 0) {
        break;
      }
      e = ::posix_spawn_file_actions_adddup2(actions.get(), child.err.write.get(), STDERR_FILENO);
      break;
    case ChildStdio::discard:
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if ((e = open_null(actions, fd)) != 0) break;
      }
      break;
    case ChildStdio::inherit:
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if ((e = keep_stream(actions, fd)) != 0) break;
      }
      break;
  }
  if (e != 0) return std::unexpected(e);
  Attributes attributes;
  if ((e = attributes.set_up(request.deadline.has_value())) != 0) return std::unexpected(e);

  std::vector<std::string> argv{request.program.native()};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  Arguments arguments(std::move(argv));
  Arguments environment(child_environment(request.environment));
  // posix_spawn reports a failed exec (missing file, no permission, bad format) as its own
  // result rather than as an exit status of the child.
  e = ::posix_spawn(&child.pid, request.program.c_str(), actions.get(), attributes.get(),
                    arguments.get(), environment.get());
  if (e != 0) return std::unexpected(e);
  child.out.write.reset();
  child.err.write.reset();
  return child;
}

int milliseconds_until(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

bool passed(std::optional<Clock::time_point> deadline) {
  return deadline && Clock::now() >= *deadline;
}

// The wait status, retrying interrupted waits; -1 on an error.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The wait status of a child that has ended, reaping it; nothing while it runs.
std::optional<int> reap_if_ended(pid_t pid) {
  int status = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == pid) return status;
  if (r < 0) return -1;
  return std::nullopt;
}

enum class Collected { streams_closed, child_ended, deadline, over_limit };

// The child's two streams, read into its end record.
class Streams {
 public:
  Streams(Started& child, ChildEnd& end, std::size_t limit)
      : fds_{{child.out.read.get(), POLLIN, 0}, {child.err.read.get(), POLLIN, 0}},
        sinks_{&end.out, &end.err},
        limit_(limit) {}

  bool open() const { return open_count_ > 0; }

  // Waits up to timeout_ms for something to read and reads it: false when a stream passed
  // the limit.
  bool read_ready(int timeout_ms, bool& anything) {
    anything = false;
    const int ready = ::poll(fds_, 2, timeout_ms);
    if (ready < 0) {
      // Nothing more can be read; the waits that follow still bound the child.
      if (errno != EINTR) close_all();
      return true;
    }
    anything = ready > 0;
    for (int i = 0; i < 2; ++i) {
      if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
      const ssize_t n = ::read(fds_[i].fd, buffer_, sizeof buffer_);
      if (n > 0) {
        if (sinks_[i]->size() + static_cast<std::size_t>(n) > limit_) return false;
        sinks_[i]->append(buffer_, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(i);
      }
    }
    return true;
  }

  // After the child ended: what it wrote is in the pipes already. Reads that much, and no more
  // than a pipe holds of what a helper may still be writing.
  bool read_rest() {
    std::size_t taken = 0;
    bool anything = true;
    while (open() && anything && taken < kRestLimit) {
      const std::size_t before = sinks_[0]->size() + sinks_[1]->size();
      if (!read_ready(0, anything)) return false;
      taken += sinks_[0]->size() + sinks_[1]->size() - before;
    }
    return true;
  }

 private:
  static constexpr std::size_t kRestLimit = std::size_t{1} << 20;
  void close(int i) {
    fds_[i].fd = -1;
    --open_count_;
  }
  void close_all() {
    for (int i = 0; i < 2; ++i) {
      if (fds_[i].fd >= 0) close(i);
    }
  }

  pollfd fds_[2];
  std::string* sinks_[2];
  std::size_t limit_;
  int open_count_ = 2;
  char buffer_[65536];
};

// Reads both pipes until both end, the child ends, the deadline passes or a stream passes the
// limit. Polling keeps a child that fills one pipe while we wait on the other from blocking us
// both; the child is looked at whenever the pipes are quiet, and at least every 50 ms, because
// a helper it started may hold the pipes long after it ended.
Collected collect(Started& child, ChildEnd& end, std::size_t limit,
                  std::optional<Clock::time_point> deadline, std::optional<int>& status) {
  Streams streams(child, end, limit);
  constexpr auto kLookEvery = std::chrono::milliseconds(50);
  auto pause = std::chrono::milliseconds(1);
  auto last_look = Clock::now();
  while (streams.open()) {
    if (passed(deadline)) return Collected::deadline;
    int timeout = static_cast<int>(pause.count());
    if (deadline) timeout = std::min(timeout, milliseconds_until(deadline));
    bool anything = false;
    if (!streams.read_ready(timeout, anything)) return Collected::over_limit;
    if (anything && Clock::now() - last_look < kLookEvery) {
      pause = std::chrono::milliseconds(1);
      continue;
    }
    last_look = Clock::now();
    if ((status = reap_if_ended(child.pid))) {
      return streams.read_rest() ? Collected::child_ended : Collected::over_limit;
    }
    if (!anything) pause = std::min(pause * 2, kLookEvery);
  }
  return Collected::streams_closed;
}

// Waits until the child ends or the deadline passes; nothing once it passed.
std::optional<int> wait_until(pid_t pid, std::optional<Clock::time_point> deadline) {
  if (!deadline) return wait_for(pid);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (passed(deadline)) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

bool ChildEnd::exited_zero() const {
  return !timed_out && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> child_environment(ChildEnvironment kind) {
  std::vector<std::string> lines = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                    std::string("LANG=") + kLocale,
                                    std::string("LC_ALL=") + kLocale};
#if !defined(__APPLE__)
  // xdg-open finds the desktop only through the session's variables; macOS's open needs none.
  if (kind == ChildEnvironment::desktop) {
    for (const char* name : {"HOME", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* value = std::getenv(name)) lines.push_back(std::string(name) + "=" + value);
    }
  }
#else
  (void)kind;
#endif
  return lines;
}

std::expected<ChildEnd, int> run_child(const ChildRequest& request) {
  std::optional<Clock::time_point> deadline;
  if (request.deadline) deadline = Clock::now() + *request.deadline;
  auto child = start(request);
  if (!child) return std::unexpected(child.error());
  ChildEnd end;
  std::optional<int> status;
  auto collected = Collected::streams_closed;
  if (request.stdio == ChildStdio::capture) {
    collected = collect(*child, end, request.output_limit, deadline, status);
  }
  if (collected == Collected::streams_closed) {
    status = wait_until(child->pid, deadline);
    if (!status) collected = Collected::deadline;
  }
  if (collected == Collected::deadline || collected == Collected::over_limit) {
    if (!status) {
      // The whole tree, so a helper the tool started cannot hold on either.
      if (request.end_whole_tree) {
        kill_process_tree(child->pid);
      } else {
        (void)::kill(-child->pid, SIGKILL);
      }
      status = wait_for(child->pid);
    }
    end.timed_out = collected == Collected::deadline;
    end.over_limit = collected == Collected::over_limit;
  }
  end.status = *status;
  return end;
}

int start_child(const ChildRequest& request) {
  auto child = start(request);
  if (!child) return child.error();
  const pid_t pid = child->pid;
  // A detached waiter reaps the child so no zombie is left, without the caller waiting or a
  // process-wide SIGCHLD handler.
  try {
    std::thread([pid] { (void)wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs and is reaped when we exit.
  }
  return 0;
}

}  // namespace tolvane
