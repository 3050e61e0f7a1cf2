#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace tolvane {

#ifdef __APPLE__
// OPEN_MAX of <sys/syslimits.h>: setrlimit refuses a higher soft limit of open files on macOS.
constexpr rlim_t kMostOpenFiles = 10240;
#endif

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#ifdef __APPLE__
  wanted = std::min(wanted, kMostOpenFiles);
#endif
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur;
}

}  // namespace tolvane
