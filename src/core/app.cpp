#include "core/app.h"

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

}  // namespace tolvane
