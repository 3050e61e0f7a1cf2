#pragma once

#include "core/command_bridge.h"
#include "platform/shell/window_shell.h"

namespace tolvane {

// What the process entry hands the window shell: identity, window, content policy, page
// files, the look stored in the settings file of `context`'s data folder (read once, here)
// and the command handler over `context`.
ShellApp make_shell_app(PageFiles pages, CommandContext context);

// The program: the window over `context`'s commands until it closes, then the end of the
// process with its status (1 when the window could not start). Worker jobs may still run
// then; the process ends without waiting for them or running static destructors they might
// still use. The product passes production_context(); a test passes its own store.
[[noreturn]] void run_app(PageFiles pages, CommandContext context);

}  // namespace tolvane
