#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/result.h"

namespace tolvane {

// The phase an attempt shows while another install of the same app holds its lock.
std::string waiting_phase(std::string_view name);

// Takes the lock at file for an attempt on the app called name. When another holds it,
// calls on_wait once and waits up to limit for it, then gives up with a sentence naming the
// limit; nothing has been changed by then.
[[nodiscard]] Result<FileLock> take_install_lock(const std::filesystem::path& file,
                                                 std::string_view name,
                                                 std::chrono::milliseconds limit,
                                                 const std::function<void()>& on_wait);

}  // namespace tolvane
