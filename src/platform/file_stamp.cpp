#include "platform/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

namespace tolvane {

namespace {

// The nanosecond times are st_mtim / st_ctim in POSIX and on Linux, st_mtimespec /
// st_ctimespec on macOS; whichever the system's struct has is taken.
template <class Stat>
auto modified(const Stat& info) -> decltype(info.st_mtim) {
  return info.st_mtim;
}
template <class Stat>
auto modified(const Stat& info) -> decltype(info.st_mtimespec) {
  return info.st_mtimespec;
}
template <class Stat>
auto changed(const Stat& info) -> decltype(info.st_ctim) {
  return info.st_ctim;
}
template <class Stat>
auto changed(const Stat& info) -> decltype(info.st_ctimespec) {
  return info.st_ctimespec;
}

FileStamp stamp_of(const struct stat& info) {
  const timespec m = modified(info);
  const timespec c = changed(info);
  return FileStamp{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::uint64_t>(info.st_size),
      .modified_s = static_cast<std::int64_t>(m.tv_sec),
      .modified_ns = static_cast<std::int64_t>(m.tv_nsec),
      .changed_s = static_cast<std::int64_t>(c.tv_sec),
      .changed_ns = static_cast<std::int64_t>(c.tv_nsec),
  };
}

}  // namespace

std::expected<FileStamp, int> file_stamp(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  return stamp_of(info);
}

std::expected<FileStamp, int> file_stamp(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::unexpected(errno);
  return stamp_of(info);
}

}  // namespace tolvane
