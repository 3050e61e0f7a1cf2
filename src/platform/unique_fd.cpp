#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // Never retried: the descriptor is gone even when close reports EINTR.
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int make_pipe(Pipe& pipe) {
  // pipe2 is Linux-only, so the flag follows a moment later on every system. On macOS the
  // spawner starts children with POSIX_SPAWN_CLOEXEC_DEFAULT, so that moment leaks nothing
  // there; on the host a child started in that moment may hold an end until it exits, which
  // every tool's deadline bounds.
  int fds[2];
  if (::pipe(fds) != 0) return errno;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
  }
  return 0;
}

}  // namespace tolvane
