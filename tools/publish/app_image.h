#pragma once

#include <filesystem>

#include "platform/result.h"

namespace tolvane::publish {

// Seals an app folder and writes its ticket in the host stand-ins' formats, so that the
// host's codesign and spctl accept it. Any earlier seal and ticket are replaced.
[[nodiscard]] Result<void> seal_app(const std::filesystem::path& app);

// A disk image in the host's format (ISO 9660 with Rock Ridge names, modes and links) holding
// the app folder at its top level, written atomically to `out`.
[[nodiscard]] Result<void> write_app_image(const std::filesystem::path& app,
                                           const std::filesystem::path& out);

}  // namespace tolvane::publish
