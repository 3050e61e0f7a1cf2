#include "settings/login_item.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/app_place.h"
#include "platform/path_text.h"
#include "platform/product.h"
#include "platform/system_error.h"
#include "platform/whole_file.h"

namespace tolvane {
namespace {

bool has_app_extension(const std::string& component) {
  const auto dot = component.rfind('.');
  // A leading dot alone starts a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(component).substr(dot + 1) == "app";
}

}  // namespace

std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& program) {
  std::filesystem::path candidate = program;
  while (!candidate.empty()) {
    if (has_app_extension(candidate.filename().string())) return candidate;
    std::filesystem::path parent = candidate.parent_path();
    if (parent == candidate) break;
    candidate = std::move(parent);
  }
  return std::nullopt;
}

std::filesystem::path login_item_path(const std::filesystem::path& home) {
  return home / "Library" / "LaunchAgents" / (std::string(kLoginItemLabel) + ".plist");
}

std::string login_item_text(const std::filesystem::path& app_bundle) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict><key>Label</key><string>";
  text += kLoginItemLabel;
  text +=
      "</string><key>ProgramArguments</key><array><string>/usr/bin/open</string>"
      "<string>-a</string><string>";
  text += escape_xml(path_text(app_bundle));
  text += "</string></array><key>RunAtLoad</key><true/></dict></plist>\n";
  return text;
}

Result<void> apply_login_item(const std::filesystem::path& home,
                              const std::filesystem::path& program, bool enabled) {
  const std::filesystem::path file = login_item_path(home);
  if (!enabled) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
    return {};
  }
  const auto bundle = find_app_bundle(program);
  if (!bundle) return fail("Start at login only works from the installed app.");
  // A login item naming a disk image or a translocated copy would name nothing at the next
  // login, while the switch said "on".
  if (app_place(*bundle) != AppPlace::lasting) {
    return fail("Start at login needs " + std::string(kProductName) +
                " in the Applications folder. Move it there, open it from there, and turn "
                "this on again.");
  }
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail(system_error_text(error));
  if (const int e = replace_file(file, login_item_text(*bundle)); e != 0) {
    return fail(system_error_text(e));
  }
  return {};
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tolvane
