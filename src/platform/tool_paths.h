#pragma once

#include <filesystem>

namespace tolvane {

// Where the system tools the installer relies on live. Everything above the platform layer
// receives this instead of asking which system it runs on; tests pass scripted fakes.
struct ToolPaths {
  std::filesystem::path plutil;
  std::filesystem::path hdiutil;
  std::filesystem::path codesign;
  std::filesystem::path spctl;
  std::filesystem::path ditto;
  std::filesystem::path pgrep;
  std::filesystem::path open;
};

// The real tools on macOS; on the development host, the project's stand-ins.
ToolPaths system_tool_paths();

}  // namespace tolvane
