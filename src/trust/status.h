#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/tool_paths.h"
#include "trust/release.h"
#include "trust/tool_list.h"

namespace tolvane {

struct ToolStatus {
  std::string status;  // one of status_names.h
  std::optional<std::string> installed;
  std::optional<std::string> latest;
  std::optional<std::uint64_t> size;
  std::optional<std::string> error;
};

std::optional<std::string> installed_version(const std::filesystem::path& install_root,
                                             const AppEntry& entry);
ToolStatus tool_status_for(const ListedTool& listed, const std::filesystem::path& install_root);

}  // namespace tolvane
