#pragma once

// An HTTPS test server serving one file from a child process, so that neither its copy of the
// body nor its work counts in the benchmark's process. Bench-only: the child is forked while
// the benchmark has a single thread.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "https_test_server.h"

namespace tolvane::bench {

class ForkedStore {
 public:
  // Serves make_body() at path until the store goes.
  ForkedStore(const std::string& path, const std::function<std::string()>& make_body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      testing::HttpsTestServer server;
      server.serve(path, make_body());
      const std::string hello = std::to_string(server.port()) + "\n" + server.root_pem();
      (void)!::write(fds[1], hello.data(), hello.size());
      ::close(fds[1]);
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) hello_.append(buffer, n);
    ::close(fds[0]);
    url_ = "https://127.0.0.1:" + hello_.substr(0, hello_.find('\n')) + path;
  }
  ~ForkedStore() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ForkedStore(const ForkedStore&) = delete;
  ForkedStore& operator=(const ForkedStore&) = delete;

  bool ready() const { return hello_.find('\n') != std::string::npos; }
  const std::string& url() const { return url_; }
  std::string root_pem() const { return hello_.substr(hello_.find('\n') + 1); }

 private:
  pid_t pid_ = -1;
  std::string hello_;
  std::string url_;
};

}  // namespace tolvane::bench
