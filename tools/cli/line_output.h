#pragma once

#include <mutex>
#include <string_view>

namespace tolvane::cli {

// Writes whole lines to one descriptor, from any thread. A reader that goes away (`| head -1`)
// must not stop the run half way: the first failed write closes the output for good and every
// later line is dropped, while the run goes on to its end and its exit status.
class LineOutput {
 public:
  explicit LineOutput(int fd) : fd_(fd) {}
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  void write_line(std::string_view line);

 private:
  std::mutex mutex_;
  int fd_;
  bool closed_ = false;
};

// A write to a pipe whose reader has gone fails with EPIPE instead of ending the process.
void ignore_broken_pipes();

}  // namespace tolvane::cli
