#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/blocking_runtime.h"
#include "platform/result.h"
#include "platform/shell/command_call.h"
#include "platform/tool_paths.h"
#include "settings/settings.h"
#include "trust/store_config.h"

namespace tolvane {

// Everything the five commands reach outside themselves; tests replace each piece.
struct CommandContext {
  // Resolved afresh on the calling side of every worker command.
  std::function<std::filesystem::path()> data_dir;
  // The home folder of the "user" install folder (platform/home_folder.h), resolved alike.
  std::function<std::optional<std::filesystem::path>()> home;
  StoreFactory store;
  ToolPaths tools;
  // The signing team every installed app must have; empty: any developer.
  std::string team_id = {};
  // The body of open_link: checks the address and starts the browser.
  std::function<Result<void>(const std::string& url)> open_link;
  // The body of set_settings; the production one also applies the login item.
  std::function<Result<void>(const std::filesystem::path& data_dir, const Settings& settings)>
      set_settings;
};

// The production context of this build: the deployment's store, the system's tools.
CommandContext production_context();

// The five commands, dispatched by name byte for byte. Worker commands run on `runtime`;
// set_settings and open_link answer on the receiving thread, where a throw reaches the caller
// (call_command answers it). `events` and `runtime` must outlive every call.
CommandHandler make_command_handler(CommandContext context, EventEmitter& events,
                                    BlockingRuntime& runtime);

}  // namespace tolvane
