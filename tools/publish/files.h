#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvane::publish {

[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& file,
                                            std::uint64_t max_bytes = 1ULL << 30);

// Writes beside the target under a temporary name and renames it into place, so a reader
// never sees half a file and a failure leaves the old one (or none).
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& file,
                                             std::string_view bytes, mode_t mode = 0644);

// Creates a new file readable by its owner only; refuses to replace an existing one.
[[nodiscard]] Result<void> create_private_file(const std::filesystem::path& file,
                                               std::string_view bytes);

std::string quote_path(const std::filesystem::path& path);

// A new folder whose name starts with prefix (a path; the rest is made unique), removed with
// everything in it when this goes. path() is empty when it could not be made; error() says why.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::filesystem::path& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  int error() const { return error_; }

 private:
  std::filesystem::path path_;
  int error_ = 0;
};

}  // namespace tolvane::publish
