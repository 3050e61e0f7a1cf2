#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvane {

// The publisher's own web domains; links open only on these or their sub-domains.
inline constexpr std::array<std::string_view, 4> allowed_link_domains = {
    "tolvane.app", "ambrel.app", "dovrik.app", "nessel.app"};

// Nothing when the address may be opened, or the sentence saying why not.
[[nodiscard]] Result<void> check_link(std::string_view url);

// Starts `program` with the one argument and returns without waiting for it.
using Launcher =
    std::function<Result<void>(const std::filesystem::path& program, const std::string& argument)>;

// The real launcher: the child shares our standard streams and is reaped when it ends.
[[nodiscard]] Result<void> launch_detached(const std::filesystem::path& program,
                                           const std::string& argument);

// The body of the open_link command: `opener` is the system's opener (ToolPaths::open).
[[nodiscard]] Result<void> open_link(const std::string& url, const std::filesystem::path& opener,
                                     const Launcher& launch = launch_detached);

}  // namespace tolvane
