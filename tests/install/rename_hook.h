#pragma once

// The test binary's own rename(), swap and unlinkat(): the install code calls them for every
// rename, swap and removal, so a test can make one fail or stop the process at that moment.
// Unset, they are the C library's.

#include <functional>

namespace tolvane::testing {

// Called before each rename and swap (exchange true); answering a non-zero errno fails that
// call with it.
using RenameHook = std::function<int(const char* from, const char* to, bool exchange)>;
void set_rename_hook(RenameHook hook);

// Called after each rename and swap that succeeded.
using RenamedHook = std::function<void(const char* from, const char* to, bool exchange)>;
void set_renamed_hook(RenamedHook hook);

// Called before each unlinkat, which removes every entry inside a folder tree.
void set_unlink_hook(std::function<void()> hook);

}  // namespace tolvane::testing
