#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvane {

// The application folder (extension exactly "app") holding the program: the program path itself
// or its nearest ancestor that qualifies.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& program);

// Library/LaunchAgents/com.tolvane.app.login.plist in the home folder.
std::filesystem::path login_item_path(const std::filesystem::path& home);

// Text as a property list's character data: &, < and > escaped, in that order.
std::string escape_xml(std::string_view text);

// The launch agent's property list that opens the application at login.
std::string login_item_text(const std::filesystem::path& app_bundle);

// Writes the login item when enabled, removes it otherwise.
[[nodiscard]] Result<void> apply_login_item(const std::filesystem::path& home,
                                            const std::filesystem::path& program, bool enabled);

}  // namespace tolvane
