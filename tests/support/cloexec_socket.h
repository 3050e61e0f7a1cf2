#pragma once

#include <fcntl.h>
#include <sys/socket.h>

// Close-on-exec sockets on every system: macOS has neither SOCK_CLOEXEC nor accept4. Tests
// start children from other threads, so where the system can, the flag is set atomically.
namespace tolvane::testing {

inline int mark_cloexec(int fd, bool nonblocking) {
  if (fd < 0) return fd;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

inline int cloexec_socket(bool nonblocking = false) {
#ifdef __linux__
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
#else
  return mark_cloexec(::socket(AF_INET, SOCK_STREAM, 0), nonblocking);
#endif
}

inline int cloexec_accept(int listen_fd) {
#ifdef __linux__
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
#else
  return mark_cloexec(::accept(listen_fd, nullptr, nullptr), false);
#endif
}

}  // namespace tolvane::testing
