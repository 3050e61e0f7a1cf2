// Host stand-in for `codesign --verify --deep --strict APP`: checks the bundle's seal (format
// in standin_formats.h) and, as strict verification does, refuses a bundle whose layout could
// make the checked files differ from the ones that run: a Contents folder or Info.plist that
// is a symbolic link, or a link leading out of the bundle. Like the real tool it names each
// changed file on a line of its own after the first. With `-R '=REQUIREMENT'` it also holds the
// verified bundle to a requirement, of the one form the installer's team pin uses:
// `anchor apple generic and certificate leaf[subject.OU] = "TEAM"`, met by a seal of that team
// (a developer's seal stands for a certificate Apple issued; an ad-hoc one has none). Any other
// requirement it cannot evaluate and refuses. `codesign -d --verbose=2 APP` shows who signed the
// bundle.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>

#include "standin_formats.h"

namespace fs = std::filesystem;

namespace {

int refuse(const fs::path& app, std::string_view why) {
  std::fprintf(stderr, "%s: %.*s\n", app.c_str(), static_cast<int>(why.size()), why.data());
  return 1;
}

// True when the link's target, read against the folder holding the link, stays inside app.
bool stays_inside(const fs::path& app, const fs::path& link, const fs::path& target) {
  if (target.is_absolute()) return false;
  const fs::path resolved = (link.parent_path() / target).lexically_normal();
  const fs::path relative = resolved.lexically_relative(app);
  return !relative.empty() && *relative.begin() != "..";
}

// The strict layout rule's complaint about app, if any.
std::optional<std::string> layout_fault(const fs::path& app) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(app / "Contents", ec))) {
    return "unsealed contents present in the bundle root";
  }
  if (fs::is_symlink(fs::symlink_status(app / "Contents/Info.plist", ec))) {
    return "invalid Info.plist (plist or signature have been modified)";
  }
  for (fs::recursive_directory_iterator it(app, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const auto target = fs::read_symlink(it->path(), ec);
    if (ec || !stays_inside(app, it->path(), target)) {
      return "invalid destination for symbolic link in bundle";
    }
  }
  if (ec) return ec.message();
  return std::nullopt;
}

int verify(const fs::path& app) {
  std::error_code ec;
  if (!fs::is_directory(app, ec)) return refuse(app, "No such file or directory");
  if (auto fault = layout_fault(app)) return refuse(app, *fault);
  switch (tolvane::standin::check_seal(app)) {
    case tolvane::standin::SealState::valid:
      return 0;
    case tolvane::standin::SealState::unsigned_bundle:
      return refuse(app, "code object is not signed at all");
    case tolvane::standin::SealState::invalid:
      break;
  }
  refuse(app, "a sealed resource is missing or invalid");
  for (const auto& line : tolvane::standin::seal_differences(app)) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return 1;
}

// The team a requirement of the known form names; nothing for any other requirement.
std::optional<std::string> required_team(std::string_view requirement) {
  static const std::regex form(
      R"re(\s*anchor\s+apple\s+generic\s+and\s+certificate\s+leaf\s*\[\s*subject\.OU\s*\])re"
      R"re(\s*=\s*"([^"]*)"\s*)re");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(requirement.begin(), requirement.end(), match, form)) return std::nullopt;
  return match[1].str();
}

// As the real tool: a bundle that does not verify fails as it would without the requirement;
// one that verifies but does not meet the requirement ends with status 3.
int verify_requirement(const fs::path& app, std::string_view argument) {
  // Without the "=", the argument names a file holding a compiled requirement.
  const auto team = argument.starts_with('=') ? required_team(argument.substr(1)) : std::nullopt;
  if (!team) {
    std::fprintf(stderr, "%.*s: invalid or unsupported code requirement(s)\n",
                 static_cast<int>(argument.size()), argument.data());
    return 1;
  }
  if (const int verified = verify(app); verified != 0) return verified;
  const auto signer = tolvane::standin::read_seal_signer(app);
  if (signer && signer->team && *signer->team == *team) return 0;
  std::fprintf(stderr, "test-requirement: code failed to satisfy specified code requirement(s)\n");
  return 3;
}

// Like the real tool, the display goes to standard error and does not verify the sealed files.
int display(const fs::path& app) {
  std::error_code ec;
  if (!fs::is_directory(app, ec)) return refuse(app, "No such file or directory");
  auto signer = tolvane::standin::read_seal_signer(app);
  if (!signer) {
    if (signer.error() == tolvane::standin::SealState::unsigned_bundle) {
      return refuse(app, "code object is not signed at all");
    }
    return refuse(app, "invalid signature (code or signature have been modified)");
  }
  std::fprintf(stderr, "Executable=%s\nFormat=app bundle\n", app.c_str());
  if (signer->team) {
    std::fprintf(stderr, "Authority=Developer ID Application: Stand-in (%s)\n",
                 signer->team->c_str());
  } else {
    std::fprintf(stderr, "Signature=adhoc\n");
  }
  std::fprintf(stderr, "TeamIdentifier=%s\nSealed Resources version=2 files=%zu\n",
               signer->team ? signer->team->c_str() : "not set", signer->sealed_entries);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arg = [&](int i) { return std::string_view(argv[i]); };
  if (argc == 5 && arg(1) == "--verify" && arg(2) == "--deep" && arg(3) == "--strict") {
    return verify(argv[4]);
  }
  if (argc == 7 && arg(1) == "--verify" && arg(2) == "--deep" && arg(3) == "--strict" &&
      arg(4) == "-R") {
    return verify_requirement(argv[6], arg(5));
  }
  if (argc == 4 && arg(1) == "-d" && arg(2) == "--verbose=2") return display(argv[3]);
  std::fprintf(stderr,
               "Usage: codesign --verify --deep --strict [-R '=REQUIREMENT'] APP\n"
               "       codesign -d --verbose=2 APP\n");
  return 2;
}
