#pragma once

// Scripted stand-ins for failures the real stand-ins never make, a per-test folder, and a way
// to run part of a test as an account without root's rights.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace tolvane::testing {

// A fresh folder named after the running test, removed again by the destructor.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() /
            ("tolvane-install-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // Read-only trees left by a failed test must not stay behind.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory() && !it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

 private:
  std::filesystem::path path_;
};

// Writes an executable shell script.
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A script that records its arguments, one call per line, then runs the real tool.
inline std::filesystem::path logging_tool(const std::filesystem::path& path,
                                          const std::filesystem::path& real,
                                          const std::filesystem::path& log,
                                          const std::string& before = "") {
  return write_script(path, "echo \"$*\" >> '" + log.string() + "'\n" + before + "exec '" +
                                real.string() + "' \"$@\"\n");
}

// The account the unprivileged parts of tests run as when the tests run as root ("nobody"):
// root passes every permission check, which would hide what a person's account meets.
inline constexpr uid_t kUnprivilegedId = 65534;

// Gives the tree at root to that account, so a process running as it may work there.
inline void hand_to_unprivileged_account(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  std::error_code ec;
  (void)::lchown(root.c_str(), kUnprivilegedId, kUnprivilegedId);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    (void)::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
}

// Runs work in a child process and answers the text it answered. work must not use test
// assertions.
inline std::string in_child_process(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(120);
    const std::string text = work();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (child ended abnormally)";
  return text;
}

// Runs work as the unprivileged account: in a child process when the tests run as root, in
// this process otherwise.
inline std::string in_unprivileged_process(const std::function<std::string()>& work) {
  if (::geteuid() != 0) return work();
  return in_child_process([&] {
    if (::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0) {
      return std::string("cannot become the unprivileged account");
    }
    return work();
  });
}

}  // namespace tolvane::testing
