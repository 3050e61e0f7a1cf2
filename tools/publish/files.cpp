#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/path_text.h"
#include "platform/system_error.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string cannot(const char* what, const fs::path& file, int code) {
  return std::string("Could not ") + what + " " + quote_path(file) + ": " +
         system_error_text(code) + ".";
}

}  // namespace

std::string quote_path(const fs::path& path) {
  return "\"" + path_text(path) + "\"";
}

Result<std::string> read_file(const fs::path& file, std::uint64_t max_bytes) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(cannot("read", file, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(cannot("read", file, errno));
  if (!S_ISREG(st.st_mode)) return fail(quote_path(file) + " is not a regular file.");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail(quote_path(file) + " is larger than " + std::to_string(max_bytes) + " bytes.");
  }
  std::string out;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(cannot("read", file, errno));
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
    if (out.size() > max_bytes) {
      return fail(quote_path(file) + " is larger than " + std::to_string(max_bytes) + " bytes.");
    }
  }
  return out;
}

Result<void> write_file_atomic(const fs::path& file, std::string_view bytes, mode_t mode) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::string pattern = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Fd fd(::mkstemp(name.data()));
  if (fd.get() < 0) return fail(cannot("write", file, errno));
  const fs::path temp(name.data());
  const auto give_up = [&](int code) {
    ::unlink(temp.c_str());
    return fail(cannot("write", file, code));
  };
  if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    return give_up(errno);
  }
  if (::close(fd.release()) != 0) return give_up(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return give_up(errno);
  return {};
}

Result<void> create_private_file(const fs::path& file, std::string_view bytes) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    if (errno == EEXIST) return fail(quote_path(file) + " already exists; it was left as it was.");
    return fail(cannot("create", file, errno));
  }
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    const int code = errno;
    ::unlink(file.c_str());
    return fail(cannot("write", file, code));
  }
  return {};
}

}  // namespace tolvane::publish
