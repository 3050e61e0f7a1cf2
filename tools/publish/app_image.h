#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvane::publish {

// "A team identifier is ten characters A-Z and 0-9, not "{text}"."
std::string team_id_refusal(std::string_view text);

// Seals an app folder and writes its ticket in the host stand-ins' formats, so that the
// host's codesign and spctl accept it, as signed by `team` (none: an ad-hoc signature). Any
// earlier seal and ticket are replaced.
[[nodiscard]] Result<void> seal_app(const std::filesystem::path& app,
                                    const std::optional<std::string>& team = {});

// Readies an app for a release. On the host it is sealed as `seal` does; on a Mac nothing is
// done to it: it must already carry its Developer ID signature and notarisation ticket, made
// with Apple's own tools, which a new signature here would throw away.
[[nodiscard]] Result<void> sign_for_release(const std::filesystem::path& app,
                                            const std::optional<std::string>& team);

// The team whose seal the app at the top of a host disk image carries; none: ad hoc.
[[nodiscard]] Result<std::optional<std::string>> read_image_team(
    const std::filesystem::path& image);

// A disk image in the host's format (ISO 9660 with Rock Ridge names, modes and links) holding
// the app folder at its top level, written atomically to `out`; a file already there is
// replaced only with `replace`.
[[nodiscard]] Result<void> write_app_image(const std::filesystem::path& app,
                                           const std::filesystem::path& out, bool replace = false);

}  // namespace tolvane::publish
