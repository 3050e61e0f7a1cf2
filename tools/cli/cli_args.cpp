#include "cli_args.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "cli_help.h"
#include "platform/team_id.h"
#include "platform/whole_file.h"
#include "trust/pem_roots.h"

namespace tolvane::cli {
namespace {

// A certificate file far past this size is not one.
constexpr std::uint64_t kMaxCertificateBytes = 1 << 20;

bool is_option(std::string_view arg) {
  return arg.size() > 1 && arg.front() == '-';
}

Result<void> set_value_option(Invocation& call, const std::string& option,
                              const std::string& value) {
  if (option == "--store") {
    call.store.base_url = value;
  } else if (option == "--list-key") {
    // One key: the build's next list key does not widen what the override accepts.
    call.store.list_key = value;
    call.store.next_list_key.clear();
  } else if (option == "--team") {
    // Another team, never none: an option cannot switch the build's pin off.
    if (!is_team_id(value)) return fail("--team needs ten characters A-Z and 0-9.");
    call.team_id = value;
  } else {
    auto pem = read_whole_file(value, kMaxCertificateBytes);
    if (!pem) return fail("cannot read " + value + ".");
    // A root that cannot be read would leave the run trusting the built-in roots alone and
    // every answer saying the server is out of reach.
    if (const std::string problem = read_pem_roots(*pem).problem; !problem.empty()) {
      return fail(value + " " + problem + ".");
    }
    call.store.extra_roots_pem = std::move(*pem);
  }
  return {};
}

Result<void> want_operands(const Invocation& call, std::size_t count) {
  if (call.operands.size() == count) return {};
  return fail(call.command + " takes " + std::to_string(count) + " argument" +
              (count == 1 ? "" : "s") + ".");
}

// Each command's operands and flags, once the whole line is read.
Result<void> check_command(const Invocation& call) {
  const std::string& command = call.command;
  if ((call.outdated || call.reinstall) && command != "install") {
    return fail((call.outdated ? "--outdated" : "--reinstall") + std::string(" is an option of ") +
                "install only.");
  }
  if (command == "get_state") return want_operands(call, 0);
  if (command == "app_info" || command == "open_link") return want_operands(call, 1);
  if (command == "set_settings") {
    if (auto ok = want_operands(call, 1); !ok) return ok;
    if (!nlohmann::json::parse(call.operands[0], nullptr, false).is_object()) {
      return fail("set_settings needs a JSON object.");
    }
    return {};
  }
  if (command == "install") {
    if (call.outdated && call.reinstall) return fail("--outdated and --reinstall do not mix.");
    if (call.outdated && !call.operands.empty()) return fail("install --outdated takes no ids.");
    if (call.reinstall && call.operands.empty()) return fail("--reinstall needs the ids.");
    return {};
  }
  if (command == "verify") return {};
  return fail("unknown command " + command + ".");
}

}  // namespace

Result<Invocation> parse_command_line(const std::vector<std::string>& args, StoreSettings store,
                                      std::string team_id) {
  Invocation call;
  call.store = std::move(store);
  call.team_id = std::move(team_id);
  bool help = false;
  bool version = false;
  bool have_command = false;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (options_ended || !is_option(arg)) {
      if (have_command) {
        call.operands.push_back(arg);
      } else {
        call.command = arg;
        have_command = true;
      }
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--outdated") {
      call.outdated = true;
    } else if (arg == "--reinstall") {
      call.reinstall = true;
    } else if (arg == "--store" || arg == "--list-key" || arg == "--ca" || arg == "--team") {
      if (i + 1 >= args.size()) return fail(arg + " needs a value.");
      if (auto ok = set_value_option(call, arg, args[++i]); !ok) return fail(ok.error());
    } else {
      return fail("unknown option " + arg + ".");
    }
  }
  if (have_command && call.command == "help") {
    if (call.operands.size() > 1) return fail("help takes at most one command.");
    call.mode = Invocation::Mode::help;
    call.command = call.operands.empty() ? "" : call.operands[0];
    call.operands.clear();
    if (!call.command.empty() && !command_help(call.command)) {
      return fail("unknown command " + call.command + ".");
    }
    return call;
  }
  if (help) {
    // `COMMAND --help` asks for that command's help, whatever else the line holds.
    if (have_command && !command_help(call.command)) {
      return fail("unknown command " + call.command + ".");
    }
    call.mode = Invocation::Mode::help;
    call.operands.clear();
    return call;
  }
  if (version) {
    if (have_command) return fail("--version takes no command.");
    call.mode = Invocation::Mode::version;
    return call;
  }
  if (!have_command) return fail("no command given.");
  if (auto ok = check_command(call); !ok) return fail(ok.error());
  return call;
}

}  // namespace tolvane::cli
