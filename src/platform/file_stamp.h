#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

namespace tolvane {

// What tells one state of a file from another without reading it: which file it is, its size,
// and when its content and its status last changed. Any write, truncation, replacement or
// change of times moves at least one of them.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of an open file, or the system error.
[[nodiscard]] std::expected<FileStamp, int> file_stamp(int fd);
// The stamp of the file a path names, following symbolic links, or the system error.
[[nodiscard]] std::expected<FileStamp, int> file_stamp(const std::filesystem::path& file);

}  // namespace tolvane
