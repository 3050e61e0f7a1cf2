#include "core/command_bridge.h"
#include "core/data_dir.h"
#include "platform/home_folder.h"
#include "settings/link_opener.h"

namespace tolvane {

CommandContext production_context() {
  ToolPaths tools = system_tool_paths();
  std::filesystem::path opener = tools.open;
  return CommandContext{
      .data_dir = [] { return resolve_data_dir(); },
      .home = [] { return home_folder(); },
      .store = [] { return store_config(); },
      .tools = std::move(tools),
      .team_id = deployment_team_id(),
      .open_link = [opener](const std::string& url) { return open_link(url, opener); },
      .set_settings = [](const std::filesystem::path& data_dir,
                         const Settings& settings) { return set_settings(data_dir, settings); }};
}

}  // namespace tolvane
