#include "cli_help.h"

#include <array>

#include "platform/product.h"

namespace tolvane::cli {
namespace {

struct CommandText {
  std::string_view name;
  std::string_view synopsis;
  std::string_view text;
};

constexpr std::array<CommandText, 6> kCommands = {{
    {"get_state", "get_state",
     "Prints the state the app's window shows: the settings, the data and install folders and,\n"
     "for each tool of the signed list, its installed and latest version and its status\n"
     "(not_installed, up_to_date, update_available, newer_installed or unavailable).\n"
     "One line, {\"result\":STATE}. Exit status 0; 3 when the signed list cannot be had\n"
     "(the state's catalogue_error says why, on standard error too).\n"},
    {"install", "install [--reinstall] ID... | install --outdated",
     "Installs or updates the named tools one after another, through every check the app\n"
     "makes (signed list and manifest, size and SHA-256, the app in the image, its signature,\n"
     "team and notarisation). One line per event, {\"event\":\"install-phase\" or\n"
     "\"install-result\",\"payload\":…}, then {\"result\":[RESULT…]}, one result\n"
     "{\"id\",\"ok\",\"outcome\",\"message\"} per id; outcome installed, updated,\n"
     "already_installed or failed.\n"
     "  --outdated    every tool whose status is update_available, as the window's\n"
     "                \"Update all\" does; no ids\n"
     "  --reinstall   replace a copy that already has the signed release's version (one that\n"
     "                verify calls modified, say) with the signed release, through every\n"
     "                check; without it such a copy is \"already installed\"\n"
     "Exit status 0 when every tool ended installed, updated or already_installed; 1 when any\n"
     "failed or is not in the signed list; 3 when the signed list cannot be had.\n"},
    {"app_info", "app_info ID",
     "Prints a tool's signed details: {\"result\":{\"version\",\"released\",\"notes\",\"needs\",\n"
     "\"platforms\",\"site\",\"support\"}}. Exit status 0; 1 on an error answer.\n"},
    {"set_settings", "set_settings JSON",
     "Saves the five settings, given as one JSON object (below), and makes the login item\n"
     "follow start_at_login. {\"result\":null}. Exit status 0; 1 when refused.\n"},
    {"open_link", "open_link URL",
     "Opens an address of the publisher's sites in the default browser. {\"result\":null}.\n"
     "Exit status 0; 1 when refused.\n"},
    {"verify", "verify [ID...]",
     "Re-checks every installed tool of the signed list (or the named ones) and changes no\n"
     "tool or setting: the copy's Info.plist, codesign --verify --deep --strict, the team pin,\n"
     "spctl --assess, and its version against the signed manifest. One line per tool,\n"
     "{\"id\",\"verdict\",\"detail\"}, verdict ok, outdated, newer, modified, rejected,\n"
     "other_team, not_installed, not_listed or unavailable, then\n"
     "{\"result\":{\"tools\":N,\"problems\":M}}, M counting modified, rejected, other_team and\n"
     "not_listed. When the store cannot be reached or read, the local checks still run on the\n"
     "tools of the last signed list verify checked (kept in the data folder, its signature\n"
     "checked again), and a copy that passes them is unavailable; with no such list the one\n"
     "line is {\"error\":…}. Exit status 1 when any verdict is a problem, a tampered copy\n"
     "found offline included; otherwise 3 when the store could not be reached or read; else 0.\n"},
}};

const CommandText* find_command(std::string_view name) {
  for (const CommandText& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

constexpr std::string_view kOptions =
    "Options, before or after the command (-- ends them):\n"
    "  --store URL      the package store's base address, for this run\n"
    "  --list-key KEY   base64 Ed25519 key that signs the tool list, for this run\n"
    "  --ca FILE        PEM root certificate to trust besides the built-in ones\n"
    "  --team ID        Apple team every installed app must be signed by, in place of the\n"
    "                   build's (ten characters A-Z and 0-9; a run cannot switch the pin off)\n"
    "  --help           this text; `COMMAND --help` or `help COMMAND` for one command\n"
    "  --version        the program's version\n";

std::string settings_text() {
  return "Settings (set_settings; read by every command from\n"
         "$HOME/Library/Application Support/" +
         std::string(kBundleId) +
         "/settings.json, so HOME decides whose):\n"
         "  keep_apps_updated  true or false: the window updates installed tools as it opens\n"
         "  channel            \"stable\" or \"early\": the release channel of the signed list\n"
         "  install_location   \"system\" (/Applications) or \"user\" (Applications in HOME)\n"
         "  start_at_login     true or false: the login item that opens the app\n"
         "  theme              \"system\", \"light\" or \"dark\": the window's appearance\n";
}

constexpr std::string_view kOutput =
    "Output: one JSON object per line on standard output: events and verify's tool lines,\n"
    "then one last line, {\"result\":…} or {\"error\":\"…\"}. Each error, failed tool,\n"
    "problem and unavailable tool is also written to standard error as one line beginning\n"
    "\"tolvane-cli: \".\n"
    "A reader that stops early (| head -1) does not stop the run: it finishes, cleans up and\n"
    "exits with its status.\n";

constexpr std::string_view kExitStatuses =
    "Exit status:\n"
    "  0  done: every named tool ended installed, updated or already installed; no problem\n"
    "  1  a tool failed, is not in the signed list or was found modified, rejected or signed\n"
    "     by another team; or the answer is an error (app_info, set_settings, open_link)\n"
    "  2  usage: the command line cannot be run (nothing was done)\n"
    "  3  the store could not be reached or read (and nothing local failed)\n";

}  // namespace

std::string_view usage_text() {
  return "usage: tolvane-cli [OPTIONS] COMMAND [ARGS...] [OPTIONS]\n"
         "commands: get_state, install, app_info, set_settings, open_link, verify, help\n"
         "Run 'tolvane-cli --help' for more.\n";
}

std::string help_text() {
  std::string text =
      "usage: tolvane-cli [OPTIONS] COMMAND [ARGS...] [OPTIONS]\n"
      "\n"
      "The app's commands without a window, for scripts and administrators. Each run reads\n"
      "the settings of the account in HOME afresh and checks everything against the signed\n"
      "list of the package store.\n"
      "\n"
      "Commands:\n";
  for (const CommandText& command : kCommands) {
    text += "\n  " + std::string(command.synopsis) + "\n";
    std::string_view rest = command.text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      text += "    " + std::string(rest.substr(0, end)) + "\n";
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  text += "\n  help [COMMAND]\n    This text, or one command's.\n\n";
  text += kOptions;
  text += "\n";
  text += kOutput;
  text += "\n";
  text += kExitStatuses;
  text += "\n";
  text += settings_text();
  return text;
}

std::optional<std::string> command_help(std::string_view name) {
  const CommandText* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  return "usage: tolvane-cli [OPTIONS] " + std::string(command->synopsis) + "\n\n" +
         std::string(command->text) + "\n" + std::string(kOptions) + "\n" +
         std::string(kExitStatuses) + (name == "set_settings" ? "\n" + settings_text() : "");
}

}  // namespace tolvane::cli
