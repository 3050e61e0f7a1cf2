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
  // Creates the file (and its folder) when missing, then waits until the lock is free.
  [[nodiscard]] static Result<FileLock> acquire(const std::filesystem::path& file);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tolvane
