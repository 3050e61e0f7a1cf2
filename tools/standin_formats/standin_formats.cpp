/*
 * Builds, checks and compares the text seals and tickets that stand in for an app bundle's code
 * signature and notarisation. make_seal walks the bundle and produces the canonical seal text, and
 * write_seal stores it. check_seal recomputes the text with the stored signer's team and compares
 * it byte for byte; seal_differences compares the two per path. write_ticket and check_ticket bind
 * a ticket to the digest of the stored seal file, and stored seals and tickets are read with a
 * size cap.
 */
#include "standin_formats.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/sha256.h"
#include "platform/whole_file.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSealHeader = "tolvane-seal 1\n";
constexpr std::string_view kTicketPrefix = "tolvane-ticket 1 ";
constexpr std::string_view kTeamPrefix = "team ";

// Seals and tickets are small; anything larger is not one.
constexpr std::uint64_t kMaxRecordBytes = 64 << 20;

Result<std::string> read_whole(const fs::path& file) {
  // Files over 64 MiB (64 << 20 bytes) fail just like unreadable ones.
  auto bytes = read_whole_file(file, kMaxRecordBytes);
  if (!bytes) return fail(file.string() + ": cannot be read");
  return std::move(*bytes);
}

bool is_excluded(const std::string& relative) {
  // The seal and ticket lie inside the bundle, so they are left out; otherwise writing them would
  // change the seal.
  return relative == kSealPath || relative == kTicketPath;
}

}  // namespace

Result<std::string> sha256_file(const fs::path& file) {
  auto digest = sha256_hex_of_file(file);
  if (!digest) return fail(file.string() + ": cannot be read");
  return std::move(*digest);
}

Result<std::string> make_seal(const fs::path& app, const std::optional<std::string>& team) {
  if (team && !is_team_id(*team)) {
    return fail(*team + ": not a team identifier (ten characters A-Z and 0-9)");
  }
  std::vector<std::pair<std::string, std::string>> records;  // path, line
  std::error_code ec;
  fs::recursive_directory_iterator it(app, ec), end;
  if (ec) return fail(app.string() + ": " + ec.message());
  // An error from increment is checked at the top of the next pass; the iterator does not descend
  // into symbolic links to folders, which are sealed as links.
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(app.string() + ": " + ec.message());
    const fs::path& p = it->path();
    // generic_string puts '/' between components on any platform, giving for example
    // Contents/MacOS/app.
    const std::string relative = p.lexically_relative(app).generic_string();
    // A line break would split a record over two lines and break parsing.
    if (relative.find('\n') != std::string::npos) {
      return fail(relative + ": a name with a line break cannot be sealed");
    }
    const auto status = it->symlink_status(ec);
    if (ec) return fail(relative + ": " + ec.message());
    if (fs::is_directory(status)) continue;
    if (is_excluded(relative)) continue;
    if (fs::is_symlink(status)) {
      const auto target = fs::read_symlink(p, ec);
      if (ec) return fail(relative + ": " + ec.message());
      // The digest covers the link's target text, never what it points to.
      records.emplace_back(relative, "link " + sha256_hex(target.native()) + " " + relative);
    } else if (fs::is_regular_file(status)) {
      auto digest = sha256_file(p);
      if (!digest) return fail(digest.error());
      records.emplace_back(relative, "file " + *digest + " " + relative);
    } else {
      return fail(relative + ": not a file, folder or symbolic link");
    }
  }
  // Paths are unique, so sorting the pairs orders the records by path alone.
  std::sort(records.begin(), records.end());
  std::string text(kSealHeader);
  if (team) text += std::string(kTeamPrefix) + *team + "\n";
  for (const auto& [path, line] : records) text += line + "\n";
  return text;
}

Result<void> write_seal(const fs::path& app, const std::optional<std::string>& team) {
  auto text = make_seal(app, team);
  if (!text) return fail(text.error());
  const fs::path seal = app / kSealPath;
  std::error_code ec;
  fs::create_directories(seal.parent_path(), ec);
  std::ofstream out(seal, std::ios::binary | std::ios::trunc);
  out << *text;
  // Flushing surfaces write failures before success is returned.
  if (!out.flush()) return fail(seal.string() + ": cannot be written");
  return {};
}

namespace {

struct StoredSeal {
  std::string text;
  SealSigner signer;
};

std::expected<StoredSeal, SealState> read_stored_seal(const fs::path& app) {
  const fs::path seal = app / kSealPath;
  std::error_code ec;
  // symlink_status does not follow links, so a seal that is a symbolic link counts as no seal.
  if (!fs::is_regular_file(fs::symlink_status(seal, ec))) {
    return std::unexpected(SealState::unsigned_bundle);
  }
  auto stored = read_whole(seal);
  if (!stored) return std::unexpected(SealState::invalid);
  auto signer = parse_seal_signer(*stored);
  if (!signer) return std::unexpected(signer.error());
  return StoredSeal{std::move(*stored), std::move(*signer)};
}

}  // namespace

std::expected<SealSigner, SealState> parse_seal_signer(std::string_view seal) {
  // Requiring a final newline means the team line below always has one, so that find never returns
  // npos.
  if (!seal.starts_with(kSealHeader) || !seal.ends_with('\n')) {
    return std::unexpected(SealState::invalid);
  }
  SealSigner signer;
  std::string_view rest = seal.substr(kSealHeader.size());
  if (rest.starts_with(kTeamPrefix)) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    const std::string_view team = line.substr(kTeamPrefix.size());
    if (!is_team_id(team)) return std::unexpected(SealState::invalid);
    signer.team = std::string(team);
    // Drops the team line with its newline, leaving only records.
    rest.remove_prefix(line.size() + 1);
  }
  // One entry per remaining line: header, team line and three records give 3.
  signer.sealed_entries = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
  return signer;
}

std::expected<SealSigner, SealState> read_seal_signer(const fs::path& app) {
  auto stored = read_stored_seal(app);
  if (!stored) return std::unexpected(stored.error());
  return std::move(stored->signer);
}

SealState check_seal(const fs::path& app) {
  auto stored = read_stored_seal(app);
  if (!stored) return stored.error();
  // The team is part of what is sealed: the seal must be exactly the one that signer would make.
  auto current = make_seal(app, stored->signer.team);
  // Any added, removed or changed file, and any edit to the seal text itself, makes the texts
  // differ.
  if (!current || *current != stored->text) return SealState::invalid;
  return SealState::valid;
}

namespace {

// Path to record line of a seal text; a line that is no record maps to itself.
std::map<std::string, std::string> seal_records(std::string_view text) {
  std::map<std::string, std::string> records;
  if (text.starts_with(kSealHeader)) text.remove_prefix(kSealHeader.size());
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // "kind <64 hex> path"
    const auto path_at = line.find(' ', line.find(' ') + 1);
    records.emplace(
        std::string(path_at == std::string_view::npos ? line : line.substr(path_at + 1)),
        std::string(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return records;
}

}  // namespace

std::vector<std::string> seal_differences(const fs::path& app) {
  auto stored = read_whole(app / kSealPath);
  if (!stored) return {};
  // Made by the same signer, so the team line is no difference.
  const auto signer = parse_seal_signer(*stored);
  // When the stored seal does not parse, the comparison uses an ad hoc seal.
  auto current = make_seal(app, signer ? signer->team : std::nullopt);
  if (!current) return {};
  const auto before = seal_records(*stored);
  const auto now = seal_records(*current);
  std::vector<std::string> lines;
  // Stored paths gone from the bundle are missing and those whose line changed are modified; the
  // next loop reports paths found only in the current seal as added.
  for (const auto& [path, line] : before) {
    const auto it = now.find(path);
    if (it == now.end()) {
      lines.push_back("file missing: " + (app / path).string());
    } else if (it->second != line) {
      lines.push_back("file modified: " + (app / path).string());
    }
  }
  for (const auto& [path, line] : now) {
    if (!before.contains(path)) lines.push_back("file added: " + (app / path).string());
  }
  return lines;
}

Result<void> write_ticket(const fs::path& app) {
  // The ticket hashes the seal file's bytes as stored, so the seal must be written first.
  auto digest = sha256_file(app / kSealPath);
  if (!digest) return fail(digest.error());
  const fs::path ticket = app / kTicketPath;
  std::ofstream out(ticket, std::ios::binary | std::ios::trunc);
  out << kTicketPrefix << *digest << "\n";
  if (!out.flush()) return fail(ticket.string() + ": cannot be written");
  return {};
}

bool check_ticket(const fs::path& app) {
  // A ticket alone is not enough: the seal it names must still match the bundle.
  if (check_seal(app) != SealState::valid) return false;
  std::error_code ec;
  // As with the seal, a ticket that is a symbolic link is refused.
  if (!fs::is_regular_file(fs::symlink_status(app / kTicketPath, ec))) return false;
  auto ticket = read_whole(app / kTicketPath);
  auto digest = sha256_file(app / kSealPath);
  if (!ticket || !digest) return false;
  // Exact match, prefix and trailing newline included.
  return *ticket == std::string(kTicketPrefix) + *digest + "\n";
}

}  // namespace tolvane::standin
