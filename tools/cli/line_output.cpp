#include "line_output.h"

#include <csignal>
#include <string>

#include "platform/unique_fd.h"

namespace tolvane::cli {

void LineOutput::write_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (write_all(fd_, text) != 0) closed_ = true;
}

void ignore_broken_pipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolvane::cli
