#include "core/app.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include "core/identity.h"

namespace tolvane {

ShellApp make_shell_app(PageFiles pages, CommandContext context) {
  auto shared = std::make_shared<CommandContext>(std::move(context));
  return ShellApp{.window = main_window_config(),
                  .content_policy = std::string(kContentPolicy),
                  .pages = pages,
                  .make_handler = [shared](EventEmitter& events, BlockingRuntime& runtime) {
                    return make_command_handler(*shared, events, runtime);
                  }};
}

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
