#include "platform/exchange.h"

#include <cerrno>
#include <cstdio>

#if defined(__APPLE__)
#include <sys/stdio.h>
#else
#include <fcntl.h>
#endif

#include "platform/system_error.h"

namespace tolvane {

namespace {

// The answers that mean the file system cannot swap, not that this swap failed: macOS gives
// ENOTSUP for a volume without swap support (only APFS and HFS+ have it); Linux gives EINVAL
// for a file system without the flag and ENOSYS for a kernel without the call.
bool refuses_exchange(int error) {
#if defined(__APPLE__)
  return error == ENOTSUP;
#else
  return error == EINVAL || error == ENOSYS || error == ENOTSUP;
#endif
}

int swap_entries(const char* a, const char* b) {
#if defined(__APPLE__)
  return ::renamex_np(a, b, RENAME_SWAP);
#else
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
#endif
}

}  // namespace

Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (swap_entries(a.c_str(), b.c_str()) == 0) return true;
  const int error = errno;
  if (refuses_exchange(error)) return false;
  return fail(system_error_text(error));
}

}  // namespace tolvane
