#include "core/app.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "platform/product.h"

namespace tolvane {

void run_app(PageFiles pages, CommandContext context) {
  int status = 0;
  {
    const ShellApp app = make_shell_app(pages, std::move(context));
    if (Result<void> ran = run_window_shell(app); !ran) {
      std::cerr << "error while running " << kProductName << ": " << ran.error() << std::endl;
      status = 1;
    }
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tolvane
