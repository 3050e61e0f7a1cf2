#include "platform/hdiutil_create.h"

#include <system_error>
#include <thread>

#include "platform/tool_runner.h"

namespace tolvane {

Result<std::string> create_disk_image(const std::filesystem::path& hdiutil,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& image, BusyRetry retry) {
  Result<std::string> made = fail("hdiutil create was not run.");
  for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
    if (attempt > 1) {
      std::this_thread::sleep_for(retry.pause);
      std::error_code ignored;
      std::filesystem::remove(image, ignored);
    }
    made = run_tool(hdiutil, args);
    if (made || made.error().find("Resource busy") == std::string::npos) return made;
  }
  return made;
}

}  // namespace tolvane
