// Host stand-in for `codesign --verify --deep --strict APP`: checks the bundle's seal (format
// in standin_formats.h) and, as strict verification does, refuses a bundle whose layout could
// make the checked files differ from the ones that run: a Contents folder or Info.plist that
// is a symbolic link, or a link leading out of the bundle. Like the real tool it names each
// changed file on a line of its own after the first.
#include <cstdio>
#include <filesystem>
#include <optional>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string_view(argv[1]) != "--verify" ||
      std::string_view(argv[2]) != "--deep" || std::string_view(argv[3]) != "--strict") {
    std::fprintf(stderr, "Usage: codesign --verify --deep --strict APP\n");
    return 2;
  }
  const fs::path app = argv[4];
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
