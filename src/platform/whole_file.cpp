#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/unique_fd.h"

namespace tolvane {

namespace fs = std::filesystem;

std::expected<std::string, FileReadError> read_whole_file(const fs::path& file,
                                                          std::uint64_t max_bytes,
                                                          FileKinds kinds) {
  using Kind = FileReadError::Kind;
  const auto failed = [](Kind kind, int code) {
    return std::unexpected(FileReadError{kind, code});
  };
  const int flags = O_RDONLY | O_CLOEXEC | (kinds == FileKinds::regular ? O_NONBLOCK : 0);
  UniqueFd fd(::open(file.c_str(), flags));
  if (!fd.valid()) return failed(Kind::system, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(Kind::system, errno);
  if (S_ISDIR(info.st_mode)) return failed(Kind::not_regular, EISDIR);
  if (kinds == FileKinds::regular && !S_ISREG(info.st_mode)) {
    return failed(Kind::not_regular, EINVAL);
  }
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return failed(Kind::too_large, EFBIG);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Kind::system, errno);
    }
    if (n == 0) break;
    // The size seen first is not a promise: a file that grows is still bounded.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
      return failed(Kind::too_large, EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

namespace {

// A name no other writer in this or another process picks: pid, a counter and the clock.
fs::path temporary_name(const fs::path& file) {
  static std::atomic<unsigned long> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string leaf = ".";
  leaf.append(file.filename().native())
      .append(".tmp-")
      .append(std::to_string(::getpid()))
      .append("-")
      .append(std::to_string(counter.fetch_add(1)))
      .append("-")
      .append(std::to_string(now));
  return file.parent_path() / leaf;
}

}  // namespace

int replace_file(const fs::path& file, std::string_view bytes, mode_t mode, ModeRule rule) {
  fs::path temporary;
  UniqueFd fd;
  // Created exclusively and never through a link, so nothing planted at the name is written.
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    temporary = temporary_name(file);
    fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid() && errno != EEXIST) return errno;
  }
  if (!fd.valid()) return EEXIST;
  int error = 0;
  if (rule == ModeRule::exact && ::fchmod(fd.get(), mode) != 0) error = errno;
  if (error == 0) error = write_all(fd.get(), bytes);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) (void)::unlink(temporary.c_str());
  return error;
}

}  // namespace tolvane
