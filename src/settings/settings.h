#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/result.h"

namespace tolvane {

struct Settings {
  bool keep_apps_updated = false;
  std::string channel = "stable";
  std::string install_location = "system";
  bool start_at_login = false;
  std::string theme = "system";
  bool operator==(const Settings&) const = default;
};

Settings default_settings();
bool is_valid_settings(const Settings& settings);

// The forgiving reader's member rules (types, required members, defaults, extra members
// ignored); no value check. The bridge reads the set_settings argument with it too.
std::optional<Settings> settings_from_json(const nlohmann::json& value);
nlohmann::ordered_json to_json(const Settings& settings);
// The exact text of settings.json.
std::string settings_file_text(const Settings& settings);

Settings load_settings(const std::filesystem::path& data_dir);
[[nodiscard]] Result<void> save_settings(const std::filesystem::path& data_dir,
                                         const Settings& settings);
// The install folder the settings name: /Applications, or Applications in `home`
// (platform/home_folder.h; relative to the working folder when there is none).
std::filesystem::path install_root_for(const Settings& settings,
                                       const std::optional<std::filesystem::path>& home);
// The same, making the folder in the home folder when it is missing.
std::filesystem::path resolve_install_root(const Settings& settings,
                                           const std::optional<std::filesystem::path>& home);

// The body of the set_settings command.
[[nodiscard]] Result<void> set_settings(const std::filesystem::path& data_dir,
                                        const Settings& settings);

// What set_settings asks the system after saving: the home folder (platform/home_folder.h) and
// the running executable. Tests pass their own.
struct SaveEnvironment {
  std::function<std::optional<std::filesystem::path>()> home;
  std::function<Result<std::filesystem::path>()> executable;
};
SaveEnvironment system_save_environment();
[[nodiscard]] Result<void> set_settings(const std::filesystem::path& data_dir,
                                        const Settings& settings,
                                        const SaveEnvironment& environment);

}  // namespace tolvane
