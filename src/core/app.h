#pragma once

#include "core/command_bridge.h"
#include "platform/window_shell.h"

namespace tolvane {

// What the process entry hands the window shell: identity, window, content policy, page
// files and the command handler over `context`.
ShellApp make_shell_app(PageFiles pages, CommandContext context);

}  // namespace tolvane
