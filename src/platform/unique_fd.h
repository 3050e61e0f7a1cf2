#pragma once

#include <string_view>
#include <utility>

namespace tolvane {

// The one owner of a file descriptor: closed by the destructor unless released.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;
  // Closes now: 0, or the error of closing (some file systems report a failed write only
  // there, so a writer must look at it).
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short and interrupted writes: 0, or the error.
int write_all(int fd, std::string_view bytes);

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close-on-exec, so a child started by another thread at the same moment never
// inherits them: 0, or the error.
int make_pipe(Pipe& pipe);

}  // namespace tolvane
