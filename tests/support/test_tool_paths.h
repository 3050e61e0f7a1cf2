#pragma once

#include "platform/tool_paths.h"

namespace tolvane::testing {

// The tool paths of the unit and integration tests: the system's (the host's stand-ins here),
// except that on a Mac Gatekeeper's assessment is the tests' own accepting spctl. Their apps
// are signed ad hoc, which the real spctl refuses under the default policy, and macOS 15 lets
// no script switch assessments off; only the contract tests ask the real spctl.
ToolPaths test_tool_paths();

}  // namespace tolvane::testing
