#include "rename_hook.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace tolvane::testing {
namespace {
RenameHook& hook() {
  static RenameHook h;
  return h;
}
}  // namespace

void set_rename_hook(RenameHook h) {
  hook() = std::move(h);
}

}  // namespace tolvane::testing

// Without noexcept: macOS declares rename without it, and glibc's need not be repeated.
extern "C" int rename(const char* from, const char* to) {
  using Real = int (*)(const char*, const char*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "rename"));
  if (const auto& h = tolvane::testing::hook(); h) {
    if (const int error = h(from, to); error != 0) {
      errno = error;
      return -1;
    }
  }
  return real(from, to);
}
