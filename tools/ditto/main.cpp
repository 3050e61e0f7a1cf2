// Host stand-in for `ditto SRC DST`: copies the tree at SRC to DST, keeping every mode exactly
// (a read-only folder stays read-only) and symbolic links as links, never followed. Like the
// real tool it merges into a DST folder that already exists, and an error of the system (a
// full disk included) is reported in the system's own words.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {

bool report(const fs::path& path, const std::error_code& ec) {
  std::fprintf(stderr, "ditto: %s: %s\n", path.c_str(), ec.message().c_str());
  return false;
}

bool report_errno(const fs::path& path) {
  return report(path, std::error_code(errno, std::generic_category()));
}

// A plain read and write loop, so that a failed write is reported with its own error (the
// library's copy turns a full disk into "Input/output error").
bool copy_contents(const fs::path& from, const fs::path& to) {
  tolvane::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return report_errno(from);
  tolvane::UniqueFd out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return report_errno(to);
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = report_errno(from);
      break;
    }
    if (const int e = tolvane::write_all(
            out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        e != 0) {
      ok = report(to, std::error_code(e, std::generic_category()));
      break;
    }
  }
  in.reset();
  // A write the file system kept back may fail only here.
  if (const int e = out.close(); e != 0 && ok) {
    ok = report(to, std::error_code(e, std::generic_category()));
  }
  return ok;
}

bool copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const auto status = fs::symlink_status(from, ec);
  if (ec) return report(from, ec);
  if (fs::is_symlink(status)) {
    const auto target = fs::read_symlink(from, ec);
    if (ec) return report(from, ec);
    fs::create_symlink(target, to, ec);
    return ec ? report(to, ec) : true;
  }
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) {
    return report(from, std::error_code(errno, std::generic_category()));
  }
  const mode_t mode = st.st_mode & 07777;
  if (fs::is_directory(status)) {
    // Writable while it is filled; its own mode comes last.
    if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
      return report(to, std::error_code(errno, std::generic_category()));
    }
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      if (!copy_tree(it->path(), to / it->path().filename())) return false;
    }
    if (ec) return report(from, ec);
  } else if (fs::is_regular_file(status)) {
    if (!copy_contents(from, to)) return false;
  } else {
    return report(from, std::make_error_code(std::errc::not_supported));
  }
  if (::chmod(to.c_str(), mode) != 0) {
    return report(to, std::error_code(errno, std::generic_category()));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: ditto SRC DST\n");
    return 2;
  }
  const fs::path from = argv[1];
  const fs::path to = argv[2];
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(from, ec))) {
    std::fprintf(stderr, "ditto: %s: No such file or directory\n", from.c_str());
    return 1;
  }
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  return copy_tree(from, to) ? 0 : 1;
}
