#include "platform/tool_paths.h"

namespace tolvane {

ToolPaths system_tool_paths() {
#if defined(__APPLE__)
  return {"/usr/bin/plutil", "/usr/bin/hdiutil", "/usr/bin/codesign", "/usr/sbin/spctl",
          "/usr/bin/ditto",  "/usr/bin/pgrep",   "/usr/bin/open"};
#else
  // The development host runs the project's stand-ins for the macOS tools, built into one
  // folder of the build tree; pgrep is the real one and links open through xdg-open.
  const std::filesystem::path dir = TOLVANE_STANDIN_DIR;
  return {dir / "plutil", dir / "hdiutil", dir / "codesign", dir / "spctl",
          dir / "ditto",  "/usr/bin/pgrep", "/usr/bin/xdg-open"};
#endif
}

}  // namespace tolvane
