// The window's description, apart from running it, so tests can build it without a display.
#include <memory>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/window_config.h"
#include "settings/settings.h"

namespace tolvane {

ShellApp make_shell_app(PageFiles pages, CommandContext context) {
  // The one settings read before the page asks: the stored look, from the file alone, so the
  // first paint is right without waiting for a state read that goes to the network.
  std::string theme = load_settings(context.data_dir()).theme;
  auto shared = std::make_shared<CommandContext>(std::move(context));
  return ShellApp{.window = main_window_config(),
                  .content_policy = std::string(kContentPolicy),
                  .pages = pages,
                  .theme = std::move(theme),
                  .make_handler = [shared](EventEmitter& events, BlockingRuntime& runtime) {
                    return make_command_handler(*shared, events, runtime);
                  }};
}

}  // namespace tolvane
