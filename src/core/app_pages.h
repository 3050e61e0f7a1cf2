#pragma once

#include "platform/shell/window_shell.h"

namespace tolvane {

// The page's files compiled into the program; defined by the generated source of the build.
PageFiles app_page_files();

}  // namespace tolvane
