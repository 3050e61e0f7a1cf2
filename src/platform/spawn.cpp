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

// Reads both pipes until both end or the deadline passes; polling keeps a child that fills
// one pipe while we wait on the other from blocking us both. False when the deadline passed.
bool drain(Started& child, ChildEnd& end, std::optional<Clock::time_point> deadline) {
  pollfd fds[2] = {{child.out.read.get(), POLLIN, 0}, {child.err.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&end.out, &end.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (passed(deadline)) return false;
    const int ready = ::poll(fds, 2, milliseconds_until(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // nothing more can be read; the wait below still bounds the child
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
  return true;
}

// The wait status, retrying interrupted waits; -1 on an error.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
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
  bool in_time = request.stdio != ChildStdio::capture || drain(*child, end, deadline);
  std::optional<int> status;
  if (in_time) {
    status = wait_until(child->pid, deadline);
    in_time = status.has_value();
  }
  if (!in_time) {
    // The whole group, so a helper the tool started cannot hold on either.
    (void)::kill(-child->pid, SIGKILL);
    status = wait_for(child->pid);
    end.timed_out = true;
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
