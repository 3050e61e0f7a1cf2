// tolvane-cli: the app's commands without a window, through the same command handler and
// install run, for scripts and administrators. One JSON object per line on standard output:
// each event, then the answer.

#include <unistd.h>

#include <exception>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli_args.h"
#include "cli_help.h"
#include "core/command_bridge.h"
#include "core/emitter_sink.h"
#include "core/state_view.h"
#include "install/install_run.h"
#include "install/verdict_names.h"
#include "install/verify_installed.h"
#include "line_output.h"
#include "platform/open_file_limit.h"
#include "platform/product.h"
#include "platform/shell/command_call.h"
#include "platform/thread_per_job.h"
#include "platform/unique_fd.h"
#include "trust/fetcher.h"
#include "trust/status_names.h"
#include "trust/store_config.h"

namespace tolvane::cli {
namespace {

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Standard output carries the JSON lines; standard error one line per error, failed tool or
// problem, so that a schedule's log says what went wrong without reading JSON.
class Output {
 public:
  void json(const nlohmann::ordered_json& value) { out_.write_line(dump(value)); }

  void error_line(std::string_view text) {
    std::string line = "tolvane-cli: ";
    bool in_break = false;
    for (const char c : text) {
      const bool is_break = c == '\n' || c == '\r';
      if (is_break && !in_break) line += ' ';
      if (!is_break) line += c;
      in_break = is_break;
    }
    err_.write_line(line);
  }

  // The last line of a run that could not answer, on both streams.
  void error_answer(std::string_view text) {
    nlohmann::ordered_json line;
    line["error"] = text;
    json(line);
    error_line(text);
  }

 private:
  LineOutput out_{STDOUT_FILENO};
  LineOutput err_{STDERR_FILENO};
};

class PrintingEmitter final : public EventEmitter {
 public:
  explicit PrintingEmitter(Output& out) : out_(out) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    nlohmann::ordered_json line;
    line["event"] = event;
    line["payload"] = payload;
    out_.json(line);
  }

 private:
  Output& out_;
};

int run_install_command(const Invocation& call, const CommandContext& context, Output& out) {
  const std::filesystem::path data_dir = context.data_dir();
  const std::optional<std::filesystem::path> home = context.home();
  std::vector<std::string> ids = call.operands;
  if (call.outdated) {
    // As the window's "Update all": what the state calls an update, then one install run.
    const AppState state = get_state(data_dir, home, context.store);
    if (state.catalogue_error) {
      out.error_answer(*state.catalogue_error);
      return kExitNoStore;
    }
    for (const ToolItem& item : state.apps) {
      if (item.status == status_name::update_available) ids.push_back(item.id);
    }
  }
  PrintingEmitter events(out);
  EmitterSink sink(events);
  const InstallContext install{
      .data_dir = data_dir,
      .home = home,
      .store = context.store,
      .tools = context.tools,
      .events = sink,
      .team_id = context.team_id,
      .same_version = call.reinstall ? SameVersion::reinstall : SameVersion::already_installed};
  Result<std::vector<InstallResult>> results = run_install(install, ids);
  if (!results) {
    out.error_answer(results.error());
    return kExitNoStore;
  }
  int status = kExitDone;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const InstallResult& result : *results) {
    list.push_back(to_json(result));
    if (!result.ok) {
      out.error_line(result.id + ": " + result.message);
      status = kExitFailed;
    }
  }
  nlohmann::ordered_json line;
  line["result"] = std::move(list);
  out.json(line);
  return status;
}

// Not one of the page's commands: it runs here, on this thread, and changes no tool or setting.
int run_verify_command(const Invocation& call, const CommandContext& context, Output& out) {
  const VerifyContext verify{.data_dir = context.data_dir(),
                             .home = context.home(),
                             .store = context.store,
                             .tools = context.tools,
                             .team_id = context.team_id};
  auto verdicts = verify_installed(verify, call.operands);
  if (!verdicts) {
    out.error_answer(verdicts.error());
    return kExitNoStore;
  }
  std::size_t problems = 0;
  bool unavailable = false;
  for (const ToolVerdict& v : *verdicts) {
    out.json({{"id", v.id}, {"verdict", v.verdict}, {"detail", v.detail}});
    if (is_problem(v)) ++problems;
    if (v.verdict == verdict_name::unavailable) unavailable = true;
    // What the exit status stands for, in the words of each tool's line.
    if (is_problem(v) || v.verdict == verdict_name::unavailable) {
      out.error_line(v.id + ": " + v.verdict + ": " + v.detail);
    }
  }
  nlohmann::ordered_json line;
  line["result"] = {{"tools", verdicts->size()}, {"problems", problems}};
  out.json(line);
  // A copy that must not be trusted outranks a store that could not be read.
  if (problems != 0) return kExitFailed;
  return unavailable ? kExitNoStore : kExitDone;
}

// get_state, app_info, set_settings and open_link: the page's own handler, answered here.
int run_handler_command(const Invocation& call, CommandContext context, Output& out) {
  nlohmann::json args = nlohmann::json::object();
  if (call.command == "app_info") args["id"] = call.operands[0];
  if (call.command == "open_link") args["url"] = call.operands[0];
  if (call.command == "set_settings") {
    args["settings"] = nlohmann::json::parse(call.operands[0], nullptr, false);
  }

  PrintingEmitter events(out);
  ThreadPerJob jobs;
  const CommandHandler handler = make_command_handler(std::move(context), events, jobs);
  std::promise<Result<std::string>> answered;
  std::future<Result<std::string>> answer = answered.get_future();
  Reply reply([&answered](Result<std::string> value) { answered.set_value(std::move(value)); });
  call_command(handler, call.command, args, reply);
  const Result<std::string> result = answer.get();
  jobs.wait_idle();

  if (!result) {
    out.error_answer(result.error());
    return kExitFailed;
  }
  nlohmann::ordered_json line;
  line["result"] = nlohmann::ordered_json::parse(*result, nullptr, false);
  out.json(line);
  if (call.command == "get_state") {
    const auto& error = line["result"]["catalogue_error"];
    if (error.is_string()) {
      out.error_line(error.get<std::string>());
      return kExitNoStore;
    }
  }
  return kExitDone;
}

int run(const Invocation& call) {
  CommandContext context = production_context();
  context.store = [settings = call.store] { return store_config(settings); };
  context.team_id = call.team_id;
  Output out;
  if (call.command == "install") return run_install_command(call, context, out);
  if (call.command == "verify") return run_verify_command(call, context, out);
  return run_handler_command(call, std::move(context), out);
}

void print(int fd, std::string_view text) {
  (void)write_all(fd, text);
}

}  // namespace
}  // namespace tolvane::cli

int main(int argc, char** argv) {
  using namespace tolvane::cli;
  ignore_broken_pipes();
  tolvane::raise_open_file_limit();
  tolvane::prepare_network_for_process();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tolvane::Result<Invocation> call =
      parse_command_line(args, tolvane::deployment_store_settings(), tolvane::deployment_team_id());
  if (!call) {
    print(STDERR_FILENO, "tolvane-cli: " + call.error() + "\n" + std::string(usage_text()));
    return kExitUsage;
  }
  if (call->mode == Invocation::Mode::help) {
    print(STDOUT_FILENO, call->command.empty() ? help_text() : *command_help(call->command));
    return kExitDone;
  }
  if (call->mode == Invocation::Mode::version) {
    print(STDOUT_FILENO, "tolvane-cli " + std::string(tolvane::kAppVersion) + "\n");
    return kExitDone;
  }
  try {
    return run(*call);
  } catch (const std::exception& error) {
    print(STDERR_FILENO, "tolvane-cli: " + std::string(error.what()) + "\n");
    return kExitFailed;
  }
}
