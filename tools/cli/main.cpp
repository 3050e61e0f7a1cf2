// tolvane-cli: the app's five commands without a window, through the same command handler.
// One JSON object per line on standard output: each event, then the answer.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_bridge.h"
#include "install/team_pin.h"
#include "install/verify_installed.h"
#include "platform/open_file_limit.h"
#include "platform/shell/window_shell.h"
#include "platform/whole_file.h"
#include "platform/worker_pool.h"
#include "trust/fetcher.h"
#include "trust/pem_roots.h"
#include "trust/store_config.h"

namespace {

using tolvane::Result;

constexpr std::string_view kUsage =
    "usage: tolvane-cli [--store URL] [--list-key KEY] [--ca FILE] [--team ID] COMMAND [ARGS...]\n"
    "\n"
    "commands:\n"
    "  get_state\n"
    "  install ID...\n"
    "  app_info ID\n"
    "  set_settings JSON\n"
    "  open_link URL\n"
    "  verify [ID...]   re-checks the installed tools (or the named ones) and changes nothing:\n"
    "                   one line per tool, {\"id\", \"verdict\", \"detail\"}, verdict ok,\n"
    "                   outdated, newer, modified, rejected, other_team, not_installed or\n"
    "                   unavailable; exit status 1 when a copy is modified, rejected or\n"
    "                   other_team\n"
    "\n"
    "options (for this run only):\n"
    "  --store URL      the package store's base address\n"
    "  --list-key KEY   base64 Ed25519 key that signs the tool list\n"
    "  --ca FILE        PEM root certificate to trust besides the built-in ones\n"
    "  --team ID        Apple team every installed app must be signed by, in place of the\n"
    "                   build's (ten characters A-Z and 0-9)\n";

constexpr int kUsageStatus = 2;

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Events arrive on worker threads; each is written whole, on its own line.
class LineWriter {
 public:
  void write(const nlohmann::ordered_json& value) {
    std::lock_guard lock(mutex_);
    std::cout << dump(value) << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

class PrintingEmitter final : public tolvane::EventEmitter {
 public:
  explicit PrintingEmitter(LineWriter& out) : out_(out) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    nlohmann::ordered_json line;
    line["event"] = event;
    line["payload"] = payload;
    out_.write(line);
  }

 private:
  LineWriter& out_;
};

struct Invocation {
  tolvane::StoreSettings store;
  std::string team_id;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// A certificate file far past this size is not one.
constexpr std::uint64_t kMaxCertificateBytes = 1 << 20;

Result<std::string> read_text_file(const std::string& path) {
  auto text = tolvane::read_whole_file(path, kMaxCertificateBytes);
  if (!text) return tolvane::fail("cannot read " + path + ".");
  return std::move(*text);
}

// A usage problem is the error; the text goes to standard error before the usage lines.
Result<Invocation> parse(const std::vector<std::string>& argv) {
  Invocation call;
  call.store = tolvane::deployment_store_settings();
  call.team_id = tolvane::deployment_team_id();
  std::size_t i = 0;
  for (; i < argv.size() && argv[i].starts_with("--"); ++i) {
    const std::string& option = argv[i];
    if (option != "--store" && option != "--list-key" && option != "--ca" && option != "--team") {
      return tolvane::fail("unknown option " + option + ".");
    }
    if (i + 1 >= argv.size()) return tolvane::fail(option + " needs a value.");
    const std::string& value = argv[++i];
    if (option == "--store") {
      call.store.base_url = value;
    } else if (option == "--list-key") {
      call.store.list_key = value;
    } else if (option == "--team") {
      // Another team, never none: an option cannot switch the build's pin off.
      if (!tolvane::is_team_id(value)) {
        return tolvane::fail("--team needs ten characters A-Z and 0-9.");
      }
      call.team_id = value;
    } else {
      Result<std::string> pem = read_text_file(value);
      if (!pem) return tolvane::fail(pem.error());
      // A root that cannot be read would leave the run trusting the built-in roots alone and
      // every answer saying the server is out of reach.
      if (const std::string problem = tolvane::read_pem_roots(*pem).problem; !problem.empty()) {
        return tolvane::fail(value + " " + problem + ".");
      }
      call.store.extra_roots_pem = std::move(*pem);
    }
  }
  if (i >= argv.size()) return tolvane::fail("no command given.");
  call.command = argv[i++];
  const std::vector<std::string> rest(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
  const auto want = [&](std::size_t count) -> Result<void> {
    if (rest.size() != count) {
      return tolvane::fail(call.command + " takes " + std::to_string(count) + " argument" +
                           (count == 1 ? "" : "s") + ".");
    }
    return {};
  };
  if (call.command == "get_state") {
    if (auto ok = want(0); !ok) return tolvane::fail(ok.error());
  } else if (call.command == "install" || call.command == "verify") {
    call.args["ids"] = rest;
  } else if (call.command == "app_info") {
    if (auto ok = want(1); !ok) return tolvane::fail(ok.error());
    call.args["id"] = rest[0];
  } else if (call.command == "open_link") {
    if (auto ok = want(1); !ok) return tolvane::fail(ok.error());
    call.args["url"] = rest[0];
  } else if (call.command == "set_settings") {
    if (auto ok = want(1); !ok) return tolvane::fail(ok.error());
    nlohmann::json settings = nlohmann::json::parse(rest[0], nullptr, false);
    if (settings.is_discarded()) return tolvane::fail("set_settings needs a JSON object.");
    call.args["settings"] = std::move(settings);
  } else {
    return tolvane::fail("unknown command " + call.command + ".");
  }
  return call;
}

// Not one of the page's commands: it runs here, on this thread, and writes nothing.
int run_verify(const Invocation& call, const tolvane::CommandContext& context) {
  LineWriter out;
  const tolvane::VerifyContext verify{.data_dir = context.data_dir(),
                                      .home = context.home(),
                                      .store = context.store,
                                      .tools = context.tools,
                                      .team_id = context.team_id};
  auto verdicts =
      tolvane::verify_installed(verify, call.args["ids"].get<std::vector<std::string>>());
  nlohmann::ordered_json line;
  if (!verdicts) {
    line["error"] = verdicts.error();
    out.write(line);
    return 1;
  }
  std::size_t problems = 0;
  for (const auto& v : *verdicts) {
    out.write({{"id", v.id}, {"verdict", v.verdict}, {"detail", v.detail}});
    if (tolvane::is_problem(v)) ++problems;
  }
  line["result"] = {{"tools", verdicts->size()}, {"problems", problems}};
  out.write(line);
  return problems == 0 ? 0 : 1;
}

int run_cli(const Invocation& call) {
  tolvane::CommandContext context = tolvane::production_context();
  context.store = [settings = call.store] { return tolvane::store_config(settings); };
  context.team_id = call.team_id;
  if (call.command == "verify") return run_verify(call, context);

  LineWriter out;
  PrintingEmitter events(out);
  tolvane::WorkerPool pool;
  tolvane::CommandHandler handler = tolvane::make_command_handler(std::move(context), events, pool);

  std::promise<Result<std::string>> answered;
  std::future<Result<std::string>> answer = answered.get_future();
  tolvane::Reply reply(
      [&answered](Result<std::string> value) { answered.set_value(std::move(value)); });
  tolvane::call_command(handler, call.command, call.args, reply);
  Result<std::string> result = answer.get();
  pool.wait_idle();

  nlohmann::ordered_json line;
  if (result) {
    line["result"] = nlohmann::ordered_json::parse(*result, nullptr, false);
    out.write(line);
    return 0;
  }
  line["error"] = result.error();
  out.write(line);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tolvane::raise_open_file_limit();
  tolvane::prepare_network_for_process();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  Result<Invocation> call = parse(args);
  if (!call) {
    std::cerr << "tolvane-cli: " << call.error() << "\n\n" << kUsage;
    return kUsageStatus;
  }
  try {
    return run_cli(*call);
  } catch (const std::exception& error) {
    std::cerr << "tolvane-cli: " << error.what() << '\n';
    return 1;
  }
}
