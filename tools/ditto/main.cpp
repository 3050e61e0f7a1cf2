// Host stand-in for `ditto SRC DST`: copies the tree at SRC to DST, keeping modes and symbolic
// links (links are copied as links, never followed).
//
// One difference from the real tool: the host stand-in for a mounted image marks it read-only
// by removing write bits, which a real read-only mount does not do; the copy therefore gives
// the owner's write bit back so the installed app can later be replaced or deleted.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool report(const fs::path& path, const std::error_code& ec) {
  std::fprintf(stderr, "ditto: %s: %s\n", path.c_str(), ec.message().c_str());
  return false;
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
  const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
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
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return report(to, ec);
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
