#pragma once

// Formats of the development host's stand-ins for the macOS signing tools.
//
// Seal (what `codesign --verify --deep --strict APP` checks), at APP/Contents/_CodeSignature/
// CodeResources, UTF-8 text, one record per line, each line ending in "\n":
//
//   tolvane-seal 1
//   team <team identifier>            (only in a developer's seal; none: an ad-hoc one)
//   file <sha256 of the content, 64 lower-case hex> <path>
//   link <sha256 of the link's target text, 64 lower-case hex> <path>
//
// <path> is relative to APP with "/" between components; records are sorted by path, byte by
// byte. Every regular file and symbolic link under APP is listed except the seal itself and
// the ticket; folders are not listed. Symbolic links are sealed, never followed. A file whose
// name holds a line break cannot be sealed. Any other kind of entry (a pipe, a device) makes
// the bundle invalid. A team identifier is ten characters A-Z and 0-9, as Apple issues them;
// `codesign -d --verbose=2 APP` reports it.
//
// Ticket (what `spctl --assess --type execute APP` wants, standing in for a notarisation
// ticket), at APP/Contents/CodeResources-ticket, one line:
//
//   tolvane-ticket 1 <sha256 of the seal file's bytes, 64 lower-case hex>
//
// so a ticket vouches for exactly one seal and any change to the sealed files or the seal
// breaks it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/sha256.h"
#include "platform/team_id.h"

namespace tolvane::standin {

inline constexpr std::string_view kSealPath = "Contents/_CodeSignature/CodeResources";
inline constexpr std::string_view kTicketPath = "Contents/CodeResources-ticket";

using tolvane::sha256_hex;
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& file);

using tolvane::is_team_id;

// The seal text the bundle's current content calls for, signed by `team` (none: ad hoc).
[[nodiscard]] Result<std::string> make_seal(const std::filesystem::path& app,
                                            const std::optional<std::string>& team = {});
[[nodiscard]] Result<void> write_seal(const std::filesystem::path& app,
                                      const std::optional<std::string>& team = {});

enum class SealState { valid, unsigned_bundle, invalid };
SealState check_seal(const std::filesystem::path& app);

// For a seal that does not hold, one line per difference in the real tool's words
// ("file modified: PATH", "file added: PATH", "file missing: PATH"), PATH below app.
std::vector<std::string> seal_differences(const std::filesystem::path& app);
// What the seal says of its signer, read without checking the sealed files (as `codesign -d`
// displays a signature without verifying it).
struct SealSigner {
  std::optional<std::string> team;  // none: ad hoc
  std::size_t sealed_entries = 0;
};
// Fails with SealState::unsigned_bundle when there is no seal, invalid when it is not one.
[[nodiscard]] std::expected<SealSigner, SealState> read_seal_signer(
    const std::filesystem::path& app);
// The same from a seal file's bytes (from an image, say); fails with invalid.
[[nodiscard]] std::expected<SealSigner, SealState> parse_seal_signer(std::string_view seal);

[[nodiscard]] Result<void> write_ticket(const std::filesystem::path& app);
// True when the ticket names the bundle's present seal and that seal is valid.
bool check_ticket(const std::filesystem::path& app);

}  // namespace tolvane::standin
