#include "platform/executable_path.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/system_error.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace tolvane {

#if defined(__APPLE__)

Result<std::filesystem::path> executable_path() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail(system_error_text(ENAMETOOLONG));
  // The answer is the path the program was started by, which may be a link (tolvane-cli linked
  // onto the PATH); the bundle is found from the real file.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(buffer.data(), nullptr),
                                                         &std::free);
  return std::filesystem::path(real ? real.get() : buffer.data());
}

#else

Result<std::filesystem::path> executable_path() {
  // readlink does not say when it truncated, so grow until the answer fits with room to spare.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(system_error_text(errno));
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (buffer.size() >= (std::size_t{1} << 16)) return fail(system_error_text(ENAMETOOLONG));
    buffer.resize(buffer.size() * 2);
  }
}

#endif

}  // namespace tolvane
