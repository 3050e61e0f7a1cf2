#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/unique_fd.h"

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

inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A blocking socket listening on 127.0.0.1 at a port the system picks, which lands in port;
// an invalid descriptor when it cannot listen.
inline UniqueFd listen_loopback(int backlog, std::uint16_t& port) {
  UniqueFd fd(cloexec_socket());
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace tolvane::testing
