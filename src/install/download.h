#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "trust/fetcher.h"
#include "trust/release.h"

namespace tolvane {

// Sends one install-phase event at once, on the calling thread.
using PhaseSender = std::function<void(std::string_view id, std::string_view phase)>;

// data_dir/downloads, created when missing and set to owner-only on every call.
[[nodiscard]] Result<std::filesystem::path> prepare_downloads_folder(
    const std::filesystem::path& data_dir);

// Downloads the package into part_file with progress phases, checks size then SHA-256 against
// the signed manifest, and only then moves it to package_file. The SHA-256 is taken as the
// bytes are written; the file is read again only when it changed after the download.
[[nodiscard]] Result<void> fetch_package(std::string_view id, const Release& package,
                                         const std::filesystem::path& part_file,
                                         const std::filesystem::path& package_file,
                                         const Fetcher& fetcher, const PhaseSender& send_phase);

// 64 lower-case hex characters of the file's SHA-256, read in 1 MiB blocks.
[[nodiscard]] Result<std::string> sha256_file_hex(const std::filesystem::path& file);

}  // namespace tolvane
