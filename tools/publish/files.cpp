#include "files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/path_text.h"
#include "platform/remove_tree.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

namespace {

std::string cannot(const char* what, const fs::path& file, int code) {
  return std::string("Could not ") + what + " " + quote_path(file) + ": " +
         system_error_text(code) + ".";
}

}  // namespace

std::string quote_path(const fs::path& path) {
  return "\"" + path_text(path) + "\"";
}

Result<std::string> read_file(const fs::path& file, std::uint64_t max_bytes) {
  auto bytes = read_whole_file(file, max_bytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case FileReadError::Kind::not_regular:
      return fail(quote_path(file) + " is not a regular file.");
    case FileReadError::Kind::too_large:
      return fail(quote_path(file) + " is larger than " + std::to_string(max_bytes) + " bytes.");
    case FileReadError::Kind::system:
      break;
  }
  return fail(cannot("read", file, bytes.error().code));
}

Result<void> write_file_atomic(const fs::path& file, std::string_view bytes, mode_t mode) {
  if (const int e = replace_file(file, bytes, mode, ModeRule::exact); e != 0) {
    return fail(cannot("write", file, e));
  }
  return {};
}

Result<void> create_private_file(const fs::path& file, std::string_view bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    if (errno == EEXIST) return fail(quote_path(file) + " already exists; it was left as it was.");
    return fail(cannot("create", file, errno));
  }
  int code = write_all(fd.get(), bytes);
  if (code == 0 && ::fsync(fd.get()) != 0) code = errno;
  if (const int closed = fd.close(); code == 0) code = closed;
  if (code != 0) {
    ::unlink(file.c_str());
    return fail(cannot("write", file, code));
  }
  return {};
}

ScratchFolder::ScratchFolder(const std::filesystem::path& prefix) {
  std::string pattern = prefix.string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  } else {
    error_ = errno;
  }
}

ScratchFolder::~ScratchFolder() {
  // A copied app may hold read-only folders; what cannot go is left behind.
  if (!path_.empty()) (void)remove_tree(path_);
}

}  // namespace tolvane::publish
