#include "trust/status.h"

#include <system_error>

#include "trust/bundle_info.h"
#include "trust/status_names.h"
#include "trust/version.h"

namespace tolvane {

std::optional<std::string> installed_version(const std::filesystem::path& install_root,
                                             const AppEntry& entry) {
  const auto app_folder = install_root / entry.bundle_name;
  std::error_code ignored;
  if (!std::filesystem::is_directory(app_folder, ignored)) return std::nullopt;
  auto info = read_bundle_info(app_folder);
  if (!info) return std::nullopt;  // a broken copy shows as not installed
  return std::move(info->version);
}

ToolStatus tool_status_for(const ListedTool& listed, const std::filesystem::path& install_root) {
  ToolStatus status;
  status.installed = installed_version(install_root, listed.entry);
  if (!listed.release) {
    status.status = status_name::unavailable;
    status.error = listed.release.error();
    return status;
  }
  status.status = tool_status(status.installed, listed.release->version);
  status.latest = listed.release->version;
  status.size = listed.release->size;
  return status;
}

}  // namespace tolvane
