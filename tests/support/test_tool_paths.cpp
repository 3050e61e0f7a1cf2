#include "test_tool_paths.h"

namespace tolvane::testing {

ToolPaths test_tool_paths() {
  ToolPaths tools = system_tool_paths();
#if defined(__APPLE__)
  tools.spctl = TOLVANE_TEST_SPCTL;
#endif
  return tools;
}

}  // namespace tolvane::testing
