#include "core/command_bridge.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/emitter_sink.h"
#include "core/state_view.h"
#include "install/install_run.h"
#include "trust/details.h"

namespace tolvane {
namespace {

constexpr std::string_view kGetState = "get_state";
constexpr std::string_view kInstall = "install";
constexpr std::string_view kAppInfo = "app_info";
constexpr std::string_view kSetSettings = "set_settings";
constexpr std::string_view kOpenLink = "open_link";

const nlohmann::json* member(const nlohmann::json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(name);
  return found == args.end() ? nullptr : &*found;
}

std::optional<std::string> string_argument(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<std::string>> string_list_argument(const nlohmann::json& args,
                                                             std::string_view name) {
  const nlohmann::json* value = member(args, name);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> list;
  list.reserve(value->size());
  for (const nlohmann::json& element : *value) {
    if (!element.is_string()) return std::nullopt;
    list.push_back(element.get<std::string>());
  }
  return list;
}

// Runs `work` as one blocking job and answers its result; a job that throws answers through
// the guard, one that is dropped through the reply's own destructor.
template <class Work>
void run_blocking(BlockingRuntime& runtime, Reply& reply, Work work) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  runtime.spawn_blocking(
      [shared, work = std::move(work)]() mutable { answer_guarded(*shared, std::ref(work)); });
}

void answer(Reply& reply, const Result<void>& result) {
  if (result) {
    reply.resolve(nlohmann::ordered_json(nullptr));
  } else {
    reply.reject(result.error());
  }
}

}  // namespace

CommandHandler make_command_handler(CommandContext context, EventEmitter& events,
                                    BlockingRuntime& runtime) {
  auto shared = std::make_shared<const CommandContext>(std::move(context));
  return [shared, &events, &runtime](std::string_view command, const nlohmann::json& args,
                                     Reply& reply) -> bool {
    const CommandContext& ctx = *shared;
    if (command == kGetState) {
      run_blocking(runtime, reply, [shared, dir = ctx.data_dir(), home = ctx.home()](Reply& r) {
        r.resolve(to_json(get_state(dir, home, shared->store)));
      });
      return true;
    }
    if (command == kInstall) {
      auto ids = string_list_argument(args, "ids");
      if (!ids) {
        reply.reject(argument_error_text(command, "ids", "an array of strings"));
        return true;
      }
      run_blocking(runtime, reply,
                   [shared, &events, dir = ctx.data_dir(), home = ctx.home(),
                    ids = std::move(*ids)](Reply& r) {
                     EmitterSink sink(events);
                     const InstallContext install{.data_dir = dir,
                                                  .home = home,
                                                  .store = shared->store,
                                                  .tools = shared->tools,
                                                  .events = sink,
                                                  .team_id = shared->team_id};
                     Result<std::vector<InstallResult>> results = run_install(install, ids);
                     if (!results) {
                       r.reject(results.error());
                       return;
                     }
                     nlohmann::ordered_json list = nlohmann::ordered_json::array();
                     for (const InstallResult& result : *results) list.push_back(to_json(result));
                     r.resolve(list);
                   });
      return true;
    }
    if (command == kAppInfo) {
      auto id = string_argument(args, "id");
      if (!id) {
        reply.reject(argument_error_text(command, "id", "a string"));
        return true;
      }
      std::filesystem::path dir = ctx.data_dir();
      run_blocking(runtime, reply, [shared, dir = std::move(dir), id = std::move(*id)](Reply& r) {
        Result<Details> details = app_info(shared->store(), load_settings(dir).channel, id);
        if (details) {
          r.resolve(to_json(*details));
        } else {
          r.reject(details.error());
        }
      });
      return true;
    }
    if (command == kSetSettings) {
      const nlohmann::json* value = member(args, "settings");
      std::optional<Settings> settings;
      if (value != nullptr) settings = settings_from_json(*value);
      if (!settings) {
        reply.reject(argument_error_text(command, "settings", "a settings object"));
        return true;
      }
      answer(reply, ctx.set_settings(ctx.data_dir(), *settings));
      return true;
    }
    if (command == kOpenLink) {
      auto url = string_argument(args, "url");
      if (!url) {
        reply.reject(argument_error_text(command, "url", "a string"));
        return true;
      }
      answer(reply, ctx.open_link(*url));
      return true;
    }
    return false;
  };
}

}  // namespace tolvane
