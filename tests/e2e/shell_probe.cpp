// The window shell with a scripted command handler: get_state answers a fixed offline state
// from a worker thread, emit_test sends an event from a worker thread. Used by the window test
// to check the shell on its own.

#include <iostream>

#include "core/app_pages.h"
#include "core/window_config.h"
#include "platform/shell/window_shell.h"

int main() {
  using namespace tolvane;
  ShellApp app{
      .window = main_window_config(),
      .content_policy = std::string(kContentPolicy),
      .pages = app_page_files(),
      .make_handler = [](EventEmitter& events, BlockingRuntime& runtime) -> CommandHandler {
        return [&events, &runtime](std::string_view command, const nlohmann::json&, Reply& reply) {
          auto shared = std::make_shared<Reply>(std::move(reply));
          if (command == "get_state") {
            runtime.spawn_blocking([shared] {
              nlohmann::ordered_json state;
              state["catalogue_error"] = "offline";
              state["apps"] = nlohmann::ordered_json::array();
              state["settings"] = {{"channel", "stable"}};
              state["platform"] = "macos x86_64";
              state["version"] = kAppVersion;
              shared->resolve(state);
            });
            return true;
          }
          if (command == "emit_test") {
            runtime.spawn_blocking([shared, &events] {
              events.emit("install-phase", {{"id", "probe"}, {"phase", "downloading 1 2"}});
              shared->resolve(nlohmann::ordered_json(nullptr));
            });
            return true;
          }
          reply = std::move(*shared);
          return false;
        };
      }};
  Result<void> ran = run_window_shell(app);
  if (!ran) {
    std::cerr << "error while running Tolvane: " << ran.error() << '\n';
    return 1;
  }
  return 0;
}
