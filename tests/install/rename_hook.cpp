#include "rename_hook.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace tolvane::testing {
namespace {
RenameHook& before() {
  static RenameHook h;
  return h;
}
RenamedHook& after() {
  static RenamedHook h;
  return h;
}
std::function<void()>& unlinking() {
  static std::function<void()> h;
  return h;
}
void* real(const char* name) {
  return ::dlsym(RTLD_NEXT, name);
}

// Runs the C library's call between the hooks.
template <class Call>
int hooked(const char* from, const char* to, bool exchange, Call call) {
  if (const auto& h = before(); h) {
    if (const int error = h(from, to, exchange); error != 0) {
      errno = error;
      return -1;
    }
  }
  const int answer = call();
  if (const auto& h = after(); h && answer == 0) {
    const int saved = errno;
    h(from, to, exchange);
    errno = saved;
  }
  return answer;
}
}  // namespace

void set_rename_hook(RenameHook h) {
  before() = std::move(h);
}
void set_renamed_hook(RenamedHook h) {
  after() = std::move(h);
}
void set_unlink_hook(std::function<void()> h) {
  unlinking() = std::move(h);
}

}  // namespace tolvane::testing

// Without noexcept: macOS declares these without it, and glibc's need not be repeated.
extern "C" int rename(const char* from, const char* to) {
  using Real = int (*)(const char*, const char*);
  static const auto call = reinterpret_cast<Real>(tolvane::testing::real("rename"));
  return tolvane::testing::hooked(from, to, false, [&] { return call(from, to); });
}

#if defined(__APPLE__)
extern "C" int renamex_np(const char* from, const char* to, unsigned int flags) {
  using Real = int (*)(const char*, const char*, unsigned int);
  static const auto call = reinterpret_cast<Real>(tolvane::testing::real("renamex_np"));
  return tolvane::testing::hooked(from, to, true, [&] { return call(from, to, flags); });
}
#else
extern "C" int renameat2(int from_fd, const char* from, int to_fd, const char* to,
                         unsigned int flags) {
  using Real = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto call = reinterpret_cast<Real>(tolvane::testing::real("renameat2"));
  return tolvane::testing::hooked(from, to, true,
                                  [&] { return call(from_fd, from, to_fd, to, flags); });
}
#endif

extern "C" int unlinkat(int fd, const char* path, int flags) {
  using Real = int (*)(int, const char*, int);
  static const auto call = reinterpret_cast<Real>(tolvane::testing::real("unlinkat"));
  if (const auto& h = tolvane::testing::unlinking(); h) h();
  return call(fd, path, flags);
}
