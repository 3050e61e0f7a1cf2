#include "platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace tolvane {

namespace {

constexpr mode_t kOwnerRights = S_IRWXU;

// Empties the folder open at fd, which it takes over (the folder stream closes it), and
// answers 0 or the first errno.
int empty_folder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & kOwnerRights) != kOwnerRights) {
    (void)::fchmod(fd, (st.st_mode & 07777) | kOwnerRights);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  // Names first: removing while reading a folder is left unspecified by the system.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  int first = errno;
  for (const auto& name : names) {
    int e = 0;
    struct stat child {};
    if (::fstatat(::dirfd(dir), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) {
      e = errno == ENOENT ? 0 : errno;
    } else if (S_ISDIR(child.st_mode)) {
      const int child_fd =
          ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      e = child_fd < 0 ? errno : empty_folder(child_fd);
      if (::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0 && e == 0) e = errno;
    } else if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0) {
      e = errno;
    }
    if (first == 0) first = e;
  }
  ::closedir(dir);
  return first;
}

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Result<void>{} : fail(system_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
    return {};
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  int e = fd.valid() ? empty_folder(fd.release()) : errno;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && e == 0) e = errno;
  if (e != 0) return fail(system_error_text(e));
  return {};
}

}  // namespace tolvane
