#include "core/state_view.h"

#include <exception>
#include <string_view>

#include "platform/path_text.h"
#include "platform/product.h"
#include "trust/release.h"
#include "trust/status.h"

namespace tolvane {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string unexpected_text(std::string_view what) {
  return "The tool list could not be read: " + std::string(what) + ".";
}

// Steps that talk to the network and the disk; anything they throw becomes the list error.
void fill_tools(AppState& state, const StoreFactory& store,
                const std::filesystem::path& install_root) {
  const StoreConfig config = store();
  Result<std::vector<ListedTool>> listed = load_tools(config, state.settings.channel);
  if (!listed) {
    state.catalogue_error = listed.error();
    return;
  }
  std::vector<ToolItem> items;
  items.reserve(listed->size());
  for (const ListedTool& tool : *listed) {
    const ToolStatus status = tool_status_for(tool, install_root);
    items.push_back(ToolItem{.id = tool.entry.id,
                             .name = tool.entry.name,
                             .summary = tool.entry.summary,
                             .bundle_name = tool.entry.bundle_name,
                             .has_info = tool.entry.info_url.has_value(),
                             .latest = status.latest,
                             .installed = status.installed,
                             .status = status.status,
                             .error = status.error,
                             .size = status.size});
  }
  state.apps = std::move(items);
}

}  // namespace

nlohmann::ordered_json to_json(const ToolItem& item) {
  nlohmann::ordered_json j;
  j["id"] = item.id;
  j["name"] = item.name;
  j["summary"] = item.summary;
  j["bundle_name"] = item.bundle_name;
  j["has_info"] = item.has_info;
  j["latest"] = or_null(item.latest);
  j["installed"] = or_null(item.installed);
  j["status"] = item.status;
  j["error"] = or_null(item.error);
  j["size"] = or_null(item.size);
  return j;
}

nlohmann::ordered_json to_json(const AppState& state) {
  nlohmann::ordered_json j;
  j["catalogue_error"] = or_null(state.catalogue_error);
  j["apps"] = nlohmann::ordered_json::array();
  for (const ToolItem& item : state.apps) j["apps"].push_back(to_json(item));
  j["settings"] = to_json(state.settings);
  j["platform"] = state.platform;
  j["data_dir"] = state.data_dir;
  j["install_root"] = state.install_root;
  j["version"] = state.version;
  return j;
}

AppState get_state(const std::filesystem::path& data_dir,
                   const std::optional<std::filesystem::path>& home, const StoreFactory& store) {
  AppState state;
  state.platform = std::string(kBuildOs) + " " + std::string(kBuildArch);
  state.version = std::string(kAppVersion);
  state.data_dir = path_text(data_dir);
  state.settings = load_settings(data_dir);  // forgiving: the defaults for anything unreadable
  const std::filesystem::path install_root = resolve_install_root(state.settings, home);
  state.install_root = path_text(install_root);
  // The one place get_state's promise lives: whatever the catalogue steps throw becomes the
  // list error inside the record, never a failed command.
  try {
    fill_tools(state, store, install_root);
  } catch (const std::exception& error) {
    state.apps.clear();
    state.catalogue_error = unexpected_text(error.what());
  } catch (...) {
    state.apps.clear();
    state.catalogue_error = unexpected_text("an unknown failure");
  }
  return state;
}

}  // namespace tolvane
