#pragma once

// Formats of the development host's stand-ins for the macOS signing tools.
//
// Seal (what `codesign --verify --deep --strict APP` checks), at APP/Contents/_CodeSignature/
// CodeResources, UTF-8 text, one record per line, each line ending in "\n":
//
//   tolvane-seal 1
//   file <sha256 of the content, 64 lower-case hex> <path>
//   link <sha256 of the link's target text, 64 lower-case hex> <path>
//
// <path> is relative to APP with "/" between components; records are sorted by path, byte by
// byte. Every regular file and symbolic link under APP is listed except the seal itself and
// the ticket; folders are not listed. Symbolic links are sealed, never followed. A file whose
// name holds a line break cannot be sealed. Any other kind of entry (a pipe, a device) makes
// the bundle invalid.
//
// Ticket (what `spctl --assess --type execute APP` wants, standing in for a notarisation
// ticket), at APP/Contents/CodeResources-ticket, one line:
//
//   tolvane-ticket 1 <sha256 of the seal file's bytes, 64 lower-case hex>
//
// so a ticket vouches for exactly one seal and any change to the sealed files or the seal
// breaks it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tolvane::standin {

inline constexpr std::string_view kSealPath = "Contents/_CodeSignature/CodeResources";
inline constexpr std::string_view kTicketPath = "Contents/CodeResources-ticket";

std::string sha256_hex(std::string_view bytes);
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& file);

// The seal text the bundle's current content calls for.
[[nodiscard]] Result<std::string> make_seal(const std::filesystem::path& app);
[[nodiscard]] Result<void> write_seal(const std::filesystem::path& app);

enum class SealState { valid, unsigned_bundle, invalid };
SealState check_seal(const std::filesystem::path& app);

// For a seal that does not hold, one line per difference in the real tool's words
// ("file modified: PATH", "file added: PATH", "file missing: PATH"), PATH below app.
std::vector<std::string> seal_differences(const std::filesystem::path& app);

[[nodiscard]] Result<void> write_ticket(const std::filesystem::path& app);
// True when the ticket names the bundle's present seal and that seal is valid.
bool check_ticket(const std::filesystem::path& app);

}  // namespace tolvane::standin
