#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/tool_paths.h"
#include "signing.h"

namespace tolvane::publish {

struct ReleasePlan {
  std::filesystem::path app;
  // The store's web root, holding the list that names the tool.
  std::filesystem::path store;
  std::string tool_id;
  std::string channel = "stable";
  // The team the app is sealed by on the host, and that the check pins.
  std::optional<std::string> team = std::nullopt;
  // Replaces an image of the same name.
  bool force = false;
  ToolPaths tools;
};

// One release of one tool: the version read from the app, the app sealed (on the host) and
// imaged under the name its list entry and version give, the manifest signed with the tool's
// key, and the release checked as a client checks it before the manifest goes where the list
// names it. Answers what to upload and in which order.
[[nodiscard]] Result<std::string> release_tool(const ReleasePlan& plan, const SecretKey& tool_key);

struct RotationPlan {
  std::filesystem::path store;
  std::string tool_id;
  // Where the manifest signed with the new key goes; not the old manifest's address.
  std::string manifest_url;
  std::string channel = "stable";
};

// A new key for one tool: its manifest signed again with the new key under a new address, and
// the list signed again naming that address and key; the old manifest stays where it is for
// clients that read the old list. Answers what to upload and in which order.
[[nodiscard]] Result<std::string> rotate_tool_key(const RotationPlan& plan,
                                                  const SecretKey& new_key,
                                                  const SecretKey& list_key);

}  // namespace tolvane::publish
