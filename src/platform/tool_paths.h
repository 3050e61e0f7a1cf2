#pragma once

#include <chrono>
#include <filesystem>

namespace tolvane {

// How long each tool may run before it is ended and its step fails. Generous: each is many
// times what the tool needs for a large app on a slow disk, so only a hung tool meets it.
struct ToolDeadlines {
  std::chrono::seconds plutil{30};
  std::chrono::seconds hdiutil{600};
  std::chrono::seconds codesign{600};
  std::chrono::seconds spctl{300};  // may ask the notarisation service over the network
  std::chrono::seconds ditto{900};
  std::chrono::seconds pgrep{30};
};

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
  ToolDeadlines deadlines{};
};

// The real tools on macOS; on the development host, the project's stand-ins.
ToolPaths system_tool_paths();

}  // namespace tolvane
