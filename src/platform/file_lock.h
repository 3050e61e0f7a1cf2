#pragma once

#include <filesystem>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace tolvane {

// An exclusive lock on a file, held until the owner goes. The system releases it when the
// process ends however it ends, so a crash never leaves it taken. Two owners in one process
// exclude each other as two processes do.
class FileLock {
 public:
  // Opens the lock file, creating it readable by every account when missing, so that every
  // account that may write its folder can lock it too. The file is never removed: a lock file
  // taken away while another waits on it would let a third take a lock of its own. What is
  // already at the path and is no plain file this account can read (a link, a folder, another
  // account's file it may not read) is refused with one sentence saying so and what to do.
  [[nodiscard]] static Result<FileLock> open(const std::filesystem::path& file);

  // Takes the lock when it is free: true when taken, false when another owner holds it.
  [[nodiscard]] Result<bool> try_lock();

 private:
  FileLock(UniqueFd fd, std::filesystem::path file) : fd_(std::move(fd)), file_(std::move(file)) {}
  UniqueFd fd_;
  std::filesystem::path file_;
};

}  // namespace tolvane
