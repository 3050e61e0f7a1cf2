#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/command_bridge.h"
#include "platform/blocking_runtime.h"
#include "platform/shell/command_call.h"
#include "temp_folder.h"

namespace tolvane {
namespace {

using nlohmann::json;

// A fetcher with no network: every request answers the same sentence. Documents asked for
// are noted in `asked`.
class OfflineFetcher final : public Fetcher {
 public:
  explicit OfflineFetcher(std::shared_ptr<std::vector<std::string>> asked)
      : asked_(std::move(asked)) {}
  Result<std::string> fetch_document(const std::string& url, std::uint64_t) const override {
    asked_->push_back(url);
    return fail("No network here.");
  }
  Result<FileStamp> download_to_file(const std::string&, const std::filesystem::path&,
                                     std::uint64_t, const ProgressFn&,
                                     const WrittenFn&) const override {
    return fail("No network here.");
  }

 private:
  std::shared_ptr<std::vector<std::string>> asked_;
};

struct Events final : EventEmitter {
  std::vector<std::string> seen;
  void emit(std::string_view event, const nlohmann::ordered_json&) override {
    seen.emplace_back(event);
  }
};

// Keeps jobs instead of running them, so a test can tell "queued" from "answered".
struct HeldJobs final : BlockingRuntime {
  std::vector<std::function<void()>> jobs;
  void spawn_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  void run_all() {
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& job : pending) job();
  }
};

struct Answer {
  std::optional<Result<std::string>> value;
  std::thread::id thread;
};

struct Bridge {
  Events events;
  HeldJobs runtime;
  int data_dir_calls = 0;
  std::vector<std::string> opened;
  std::vector<Settings> saved;
  Result<void> open_answer{};
  Result<void> save_answer{};
  std::filesystem::path dir = "/nonexistent/tolvane-test-data";
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  CommandHandler handler;

  Bridge() {
    CommandContext context{.data_dir =
                               [this] {
                                 ++data_dir_calls;
                                 return dir;
                               },
                           .home = [] { return std::optional<std::filesystem::path>(); },
                           .store =
                               [asked = asked] {
                                 return StoreConfig{
                                     .base_url = "https://127.0.0.1:9/packages",
                                     .list_key = std::string(44, 'A'),
                                     .fetcher = std::make_unique<OfflineFetcher>(asked)};
                               },
                           .tools = ToolPaths{},
                           .open_link =
                               [this](const std::string& url) {
                                 opened.push_back(url);
                                 return open_answer;
                               },
                           .set_settings =
                               [this](const std::filesystem::path&, const Settings& settings) {
                                 saved.push_back(settings);
                                 return save_answer;
                               }};
    handler = make_command_handler(std::move(context), events, runtime);
  }

  // Calls a command; answers whether the handler knew the name.
  bool call(std::string_view command, const json& args, Answer& answer) {
    Reply reply([&answer](Result<std::string> value) {
      answer.value = std::move(value);
      answer.thread = std::this_thread::get_id();
    });
    const bool known = handler(command, args, reply);
    if (!known) {
      EXPECT_FALSE(reply.done()) << "an unknown name must leave the reply alone";
      reply.reject(unknown_command_text(command));
    }
    return known;
  }
};

TEST(CommandBridge, ArgumentsOfTheWrongShapeAreRefusedAndNothingRuns) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::string ids = "The command install needs the argument ids as an array of strings.";
  const std::string id = "The command app_info needs the argument id as a string.";
  const std::string url = "The command open_link needs the argument url as a string.";
  const std::string settings =
      "The command set_settings needs the argument settings as a settings object.";
  const std::vector<Case> cases = {
      {"install", json::object(), ids},
      {"install", json{{"ids", "ambrel"}}, ids},
      {"install", json{{"ids", json::array({"ambrel", 7})}}, ids},
      {"install", json{{"ids", json::array({nullptr})}}, ids},
      {"install", json{{"id", json::array({"ambrel"})}}, ids},
      {"install", json::array({json::array({"ambrel"})}), ids},
      {"install", nullptr, ids},
      {"app_info", json::object(), id},
      {"app_info", json{{"id", 3}}, id},
      {"app_info", json{{"id", nullptr}}, id},
      {"app_info", json{{"ids", "ambrel"}}, id},
      {"open_link", json::object(), url},
      {"open_link", json{{"url", json::array({"https://tolvane.app/"})}}, url},
      {"set_settings", json::object(), settings},
      {"set_settings", json{{"settings", "stable"}}, settings},
      {"set_settings", json{{"settings", {{"keep_apps_updated", false}, {"channel", "stable"}}}},
       settings},
      {"set_settings",
       json{{"settings",
             {{"keep_apps_updated", "no"}, {"channel", "stable"}, {"install_location", "user"}}}},
       settings},
      {"set_settings",
       json{{"settings",
             {{"keep_apps_updated", false},
              {"channel", "stable"},
              {"install_location", "user"},
              {"theme", nullptr}}}},
       settings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Bridge bridge;
    Answer answer;
    ASSERT_TRUE(bridge.call(c.command, c.args, answer));
    ASSERT_TRUE(answer.value.has_value());
    ASSERT_FALSE(answer.value->has_value());
    EXPECT_EQ(answer.value->error(), c.error);
    EXPECT_TRUE(bridge.runtime.jobs.empty());
    EXPECT_TRUE(bridge.opened.empty());
    EXPECT_TRUE(bridge.saved.empty());
    EXPECT_TRUE(bridge.events.seen.empty());
  }
}

TEST(CommandBridge, NamesAreComparedByteForByteAndUnknownOnesAreLeftToTheShell) {
  const std::vector<std::string> names = {
      "",         "Get_state", "get_state ", "get-state",
      "getState", "install\n", "quit",       std::string("app_info\0", 9)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Bridge bridge;
    Answer answer;
    EXPECT_FALSE(bridge.call(name, json{{"ids", json::array()}, {"id", "x"}}, answer));
    ASSERT_TRUE(answer.value.has_value());
    EXPECT_EQ(answer.value->error(), "There is no command named \"" + name + "\".");
    EXPECT_TRUE(bridge.runtime.jobs.empty());
    EXPECT_EQ(bridge.data_dir_calls, 0);
  }
}

TEST(CommandBridge, ImmediateCommandsAnswerOnTheReceivingThread) {
  Bridge bridge;
  Answer opened;
  ASSERT_TRUE(bridge.call("open_link", json{{"url", "https://Ambrel.app/support/"}}, opened));
  ASSERT_TRUE(opened.value.has_value());
  EXPECT_EQ(opened.value->value_or("?"), "null");
  EXPECT_EQ(opened.thread, std::this_thread::get_id());
  EXPECT_THAT(bridge.opened, ::testing::ElementsAre("https://Ambrel.app/support/"));

  bridge.open_answer = fail("That address is not one of the Tolvane sites.");
  Answer refused;
  ASSERT_TRUE(bridge.call("open_link", json{{"url", "https://example.com/"}}, refused));
  EXPECT_EQ(refused.value->error(), "That address is not one of the Tolvane sites.");

  // Extra members are ignored, left-out optional ones take their defaults.
  Answer saved;
  ASSERT_TRUE(bridge.call("set_settings",
                          json{{"settings",
                                {{"keep_apps_updated", true},
                                 {"channel", "early"},
                                 {"install_location", "user"},
                                 {"colour", 3}}}},
                          saved));
  EXPECT_EQ(saved.value->value_or("?"), "null");
  EXPECT_EQ(saved.thread, std::this_thread::get_id());
  ASSERT_EQ(bridge.saved.size(), 1u);
  EXPECT_EQ(bridge.saved[0], (Settings{.keep_apps_updated = true,
                                       .channel = "early",
                                       .install_location = "user",
                                       .start_at_login = false,
                                       .theme = "system"}));

  bridge.save_answer = fail("Invalid settings.");
  Answer invalid;
  ASSERT_TRUE(bridge.call(
      "set_settings",
      json{{"settings",
            {{"keep_apps_updated", false}, {"channel", "Stable"}, {"install_location", "system"}}}},
      invalid));
  EXPECT_EQ(invalid.value->error(), "Invalid settings.");
  EXPECT_TRUE(bridge.runtime.jobs.empty());
}

TEST(CommandBridge, WorkerCommandsRunAsOneJobAndAnswerItsResult) {
  struct Case {
    std::string command;
    json args;
    // The job's answer with the offline store: an error, or a value checked by `check`.
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"get_state", json::object(), std::nullopt},
      {"get_state", nullptr, std::nullopt},
      {"app_info", json{{"id", "ambrel"}}, "No network here."},
      {"install", json{{"ids", json::array({"ambrel", "tessary"})}}, "No network here."},
      {"install", json{{"ids", json::array()}}, "No network here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Bridge bridge;
    Answer answer;
    ASSERT_TRUE(bridge.call(c.command, c.args, answer));
    EXPECT_FALSE(answer.value.has_value()) << "answered before its job ran";
    ASSERT_EQ(bridge.runtime.jobs.size(), 1u);
    EXPECT_EQ(bridge.data_dir_calls, 1) << "the data folder is resolved on the calling side";
    bridge.runtime.run_all();
    ASSERT_TRUE(answer.value.has_value());
    if (c.error) {
      ASSERT_FALSE(answer.value->has_value()) << **answer.value;
      EXPECT_EQ(answer.value->error(), *c.error);
    } else {
      ASSERT_TRUE(answer.value->has_value()) << answer.value->error();
      const json state = json::parse(**answer.value);
      EXPECT_EQ(state["catalogue_error"], "No network here.");
      EXPECT_EQ(state["data_dir"], bridge.dir.string());
    }
    EXPECT_TRUE(bridge.events.seen.empty()) << "a run that cannot load the list sends nothing";
  }
}

TEST(CommandBridge, AppInfoReadsTheListOfTheStoredChannel) {
  for (const std::string channel : {"stable", "early"}) {
    SCOPED_TRACE(channel);
    testing::TempFolder data;
    Settings settings = default_settings();
    settings.channel = channel;
    ASSERT_TRUE(save_settings(data.path(), settings));
    Bridge bridge;
    bridge.dir = data.path();
    Answer answer;
    ASSERT_TRUE(bridge.call("app_info", json{{"id", "ambrel"}}, answer));
    bridge.runtime.run_all();
    EXPECT_EQ(*bridge.asked,
              std::vector<std::string>{"https://127.0.0.1:9/packages/latest-" + channel + ".json"});
  }
}

TEST(CommandBridge, AJobDroppedWithoutRunningStillAnswers) {
  Bridge bridge;
  Answer answer;
  ASSERT_TRUE(bridge.call("app_info", json{{"id", "ambrel"}}, answer));
  bridge.runtime.jobs.clear();
  ASSERT_TRUE(answer.value.has_value());
  EXPECT_EQ(answer.value->error(), "The command stopped without an answer.");
}

}  // namespace
}  // namespace tolvane
