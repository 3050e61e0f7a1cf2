#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/file.h>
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

std::string temporary_prefix(const fs::path& file) {
  return "." + file.filename().native() + ".tmp-";
}

// A name no other writer in this or another process picks: pid, a counter and the clock.
fs::path temporary_name(const fs::path& file) {
  static std::atomic<unsigned long> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string leaf = temporary_prefix(file);
  leaf.append(std::to_string(::getpid()))
      .append("-")
      .append(std::to_string(counter.fetch_add(1)))
      .append("-")
      .append(std::to_string(now));
  return file.parent_path() / leaf;
}

bool is_temporary_name(const std::string& leaf, const std::string& prefix) {
  if (!leaf.starts_with(prefix) || leaf.size() == prefix.size()) return false;
  return leaf.find_first_not_of("0123456789-", prefix.size()) == std::string::npos;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new temporary file, created exclusively and never through a link, so nothing planted at
// the name is written, and locked, so a sweep by another save leaves it alone. A sweep may
// take the name between the creation and the lock; then another name is taken.
UniqueFd create_locked_temporary(const fs::path& file, mode_t mode, fs::path& temporary,
                                 int& error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = temporary_name(file);
    UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
      if (errno != EEXIST) {
        error = errno;
        return {};
      }
      continue;
    }
    // A file system without locks has no sweeps either.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat opened {
    }, named{};
    if (::fstat(fd.get(), &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        same_file(opened, named)) {
      return fd;
    }
  }
  error = EEXIST;
  return {};
}

// Removes temporary files of file's naming that no writer holds locked: what a writer killed
// between creating and renaming its file left behind. Everything here is tolerated to fail.
void sweep_stale_temporaries(const fs::path& file) {
  const std::string prefix = temporary_prefix(file);
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string leaf = it->path().filename().native();
    if (!is_temporary_name(leaf, prefix)) continue;
    const UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Removed only while it is still the file that was found unlocked.
    struct stat named {};
    if (::lstat(it->path().c_str(), &named) == 0 && same_file(info, named)) {
      (void)::unlink(it->path().c_str());
    }
  }
}

}  // namespace

int replace_file(const fs::path& file, std::string_view bytes, mode_t mode, ModeRule rule) {
  if (rule == ModeRule::as_before) {
    struct stat before {};
    if (::lstat(file.c_str(), &before) == 0 && S_ISREG(before.st_mode)) {
      mode = before.st_mode & 07777;
      rule = ModeRule::exact;
    } else {
      rule = ModeRule::less_umask;
    }
  }
  fs::path temporary;
  int error = 0;
  UniqueFd fd = create_locked_temporary(file, mode, temporary, error);
  if (!fd.valid()) return error;
  if (rule == ModeRule::exact && ::fchmod(fd.get(), mode) != 0) error = errno;
  if (error == 0) error = write_all(fd.get(), bytes);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  // Renamed while still locked: until then a sweep must not take it.
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) (void)::unlink(temporary.c_str());
  if (const int closed = fd.close(); error == 0 && closed != 0) error = closed;
  if (error == 0) sweep_stale_temporaries(file);
  return error;
}

}  // namespace tolvane
