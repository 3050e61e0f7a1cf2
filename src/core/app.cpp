#include "core/app.h"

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

int run_app(const ShellApp& app) {
  Result<void> ran = run_window_shell(app);
  if (!ran) {
    std::cerr << "error while running " << kProductName << ": " << ran.error() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace tolvane
