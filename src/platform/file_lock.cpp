#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/path_text.h"
#include "platform/system_error.h"

namespace tolvane {

namespace {

// Read access is all flock needs, and it lets every account lock the one file.
constexpr mode_t kLockMode = 0644;

std::string refusal(const std::filesystem::path& file, const std::string& what) {
  return "The lock file " + path_text(file) + " " + what +
         ". Remove it, then try again. Nothing was changed.";
}

// The sentence for what stands at the path instead of a usable lock file, or none.
std::string kind_problem(const std::filesystem::path& file, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return refusal(file, "is a link");
  if (S_ISDIR(st.st_mode)) return refusal(file, "is a folder");
  if (!S_ISREG(st.st_mode)) return refusal(file, "is not a plain file");
  return {};
}

std::string open_problem(const std::filesystem::path& file, int error) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (auto problem = kind_problem(file, st); !problem.empty()) return problem;
    if (error == EACCES && st.st_uid != ::geteuid()) {
      return refusal(file, "belongs to another account and cannot be read");
    }
  }
  return "The lock file " + path_text(file) + " cannot be opened (" + system_error_text(error) +
         "). Nothing was changed.";
}

}  // namespace

Result<FileLock> FileLock::open(const std::filesystem::path& file) {
  // Looked at before opening, so that opening never touches a device or waits on a pipe.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (auto problem = kind_problem(file, st); !problem.empty()) return fail(problem);
  }
  // Another attempt may create the file between the two opens; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT) {
      // O_CREAT only for a free name: in a sticky folder Linux refuses O_CREAT on another
      // account's existing file (protected_regular), though it may be opened.
      fd.reset(
          ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockMode));
      if (!fd.valid() && errno == EEXIST) continue;
      // The creation mask would narrow the mode and keep other accounts out.
      if (fd.valid()) (void)::fchmod(fd.get(), kLockMode);
    }
    if (!fd.valid()) return fail(open_problem(file, errno));
    if (::fstat(fd.get(), &st) != 0) return fail(open_problem(file, errno));
    if (auto problem = kind_problem(file, st); !problem.empty()) return fail(problem);
    return FileLock(std::move(fd), file);
  }
  return fail(open_problem(file, EEXIST));
}

Result<bool> FileLock::try_lock() {
  // flock, not fcntl: its lock belongs to the open file, so two threads of one process that
  // each open the file exclude each other, and it goes with the last descriptor.
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) {
      return fail("The lock file " + path_text(file_) + " cannot be locked (" +
                  system_error_text(errno) + "). Nothing was changed.");
    }
  }
  return true;
}

}  // namespace tolvane
