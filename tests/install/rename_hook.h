#pragma once

// The test binary's own rename(): the install code calls it for every rename, so a test can
// make one fail or stop the process at that moment. Unset, it is the C library's.

#include <functional>

namespace tolvane::testing {

// Called before each rename; answering a non-zero errno fails that rename with it.
using RenameHook = std::function<int(const char* from, const char* to)>;
void set_rename_hook(RenameHook hook);

}  // namespace tolvane::testing
