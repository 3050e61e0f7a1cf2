#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/system_error.h"

namespace tolvane {

Result<FileLock> FileLock::acquire(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(system_error_text(ec));
  // flock, not fcntl: its lock belongs to the open file, so two threads of one process that
  // each open the file exclude each other, and it goes with the last descriptor.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(system_error_text(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(system_error_text(errno));
  }
  return FileLock(std::move(fd));
}

}  // namespace tolvane
