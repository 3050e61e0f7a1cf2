#pragma once

// An install run against a signed test store, the host stand-ins and a home folder of its own,
// with every event recorded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_builder.h"
#include "fake_tools.h"
#include "install/install_run.h"
#include "install_store.h"
#include "platform/spawn.h"
#include "settings/settings.h"
#include "test_tool_paths.h"
#include "trust/bundle_info.h"

namespace tolvane::testing {

namespace fs = std::filesystem;

class RecordingSink final : public EventSink {
 public:
  void send_phase(std::string_view id, std::string_view phase) noexcept override {
    events.push_back(std::string(id) + " " + std::string(phase));
  }
  void send_result(const InstallResult& r) noexcept override {
    events.push_back(r.id + " result " + r.outcome + ": " + r.message);
  }
  // The events with every progress phase left out; progress is checked on its own.
  std::vector<std::string> milestones() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.find(" downloading ") == std::string::npos) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> events;
};

class InstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir / "data";
    home = dir / "home";
    root = home / "Applications";
    Settings settings;
    settings.install_location = "user";
    ASSERT_TRUE(save_settings(data, settings));
  }

  std::string image(const std::vector<AppPlan>& apps) {
    fs::create_directories(dir / "work");
    return build_image(dir / "work", apps);
  }
  StoreTool tool(const std::string& version = "1.0.0", AppPlan app = {}) {
    StoreTool t;
    t.version = version;
    if (app.version == "1.0.0") app.version = version;
    t.package = image({app});
    return t;
  }
  Result<std::vector<InstallResult>> run(const std::vector<std::string>& ids) {
    sink.events.clear();
    const InstallContext context{.data_dir = data,
                                 .home = home,
                                 .store = store.factory(),
                                 .tools = tools,
                                 .events = sink,
                                 .team_id = team,
                                 .lock_wait = lock_wait};
    return run_install(context, ids);
  }
  InstallResult run_one(const std::string& id) {
    auto results = run({id});
    if (!results) {
      ADD_FAILURE() << results.error();
      return {};
    }
    EXPECT_EQ(results->size(), 1u);
    return results->empty() ? InstallResult{} : results->front();
  }
  // One install run of `ids` in install_attempt, a process of its own, with `options` added;
  // answers its wait status and puts its event lines in `events_out`.
  int run_attempt(const std::vector<std::string>& options, const std::vector<std::string>& ids,
                  std::string* events_out = nullptr) {
    const StoreSettings settings = store.settings();
    const fs::path ca = dir / "attempt-ca.pem";
    {
      // Written once: two attempts started at once must never read it half rewritten.
      std::lock_guard lock(ca_mutex_);
      if (!fs::exists(ca)) std::ofstream(ca) << settings.extra_roots_pem;
    }
    std::vector<std::string> args = {
        TOLVANE_INSTALL_ATTEMPT, "--data",  data.string(),     "--home",
        home.string(),           "--store", settings.base_url, "--list-key",
        settings.list_key,       "--ca",    ca.string()};
    args.insert(args.end(), {"--tool", "spctl=" + tools.spctl.string()});
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), ids.begin(), ids.end());
    const auto end = run_child(
        {.program = args.front(), .args = std::vector<std::string>(args.begin() + 1, args.end())});
    if (!end) {
      ADD_FAILURE() << "cannot start " << args.front();
      return -1;
    }
    // What it said on standard error too when it failed, to tell why.
    if (events_out != nullptr) *events_out = end->status == 0 ? end->out : end->out + end->err;
    const int status = end->status;
    return status;
  }
  // "outcome: message" of one attempt on id in this process, with events of its own.
  std::string attempt_here(const std::string& id) {
    RecordingSink own;
    const InstallContext context{
        .data_dir = data, .home = home, .store = store.factory(), .tools = tools, .events = own};
    const auto results = run_install(context, {id});
    return results ? results->front().outcome + ": " + results->front().message
                   : "error: " + results.error();
  }
  // "outcome: message" of one attempt on id in install_attempt with options added.
  std::string attempt_elsewhere(const std::vector<std::string>& options, const std::string& id) {
    std::string events;
    const int status = run_attempt(options, {id}, &events);
    const std::size_t at = events.rfind(" result ");
    if (status != 0 || at == std::string::npos) {
      return "error (status " + std::to_string(status) + "): " + events;
    }
    return events.substr(at + 8, events.find('\n', at) - at - 8);
  }
  // Runs both attempts at once, ten times from an install folder without Ambrel; each round
  // must end in one install and one "already installed", and leave nothing behind.
  void ten_rounds_of_two(const std::function<std::string()>& first,
                         const std::function<std::string()>& second) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      fs::remove_all(root / "Ambrel.app");
      std::vector<std::string> ends(2);
      std::thread one([&] { ends[0] = first(); });
      std::thread two([&] { ends[1] = second(); });
      one.join();
      two.join();
      std::sort(ends.begin(), ends.end());
      EXPECT_EQ(ends,
                (std::vector<std::string>{"already_installed: Ambrel 1.0.0 is already installed.",
                                          "installed: Installed Ambrel 1.0.0."}));
      EXPECT_EQ(version_at_target(), "1.0.0");
      expect_clean();
    }
  }
  // The event lines of one attempt on `id` in install_attempt, as the unprivileged account
  // when the tests run as root (root passes every permission check); a line saying so when
  // the process ended abnormally.
  std::string unprivileged_attempt(const std::string& id) {
    std::string events;
    const std::vector<std::string> options =
        ::geteuid() == 0 ? std::vector<std::string>{"--as-nobody"} : std::vector<std::string>{};
    const int status = run_attempt(options, {id}, &events);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      events += "(ended abnormally, status " + std::to_string(status) + ")";
    }
    return events;
  }
  // The message of the result line among `events`.
  static std::string result_message(const std::string& events) {
    const std::size_t at = events.find(" result ");
    const std::size_t colon = at == std::string::npos ? at : events.find(": ", at);
    if (colon == std::string::npos) return events;
    const std::size_t end = events.find('\n', colon);
    return events.substr(colon + 2, end == std::string::npos ? end : end - colon - 2);
  }
  std::string version_at_target(const std::string& bundle = "Ambrel.app") {
    if (!fs::exists(fs::symlink_status(root / bundle))) return "absent";
    auto info = read_bundle_info(root / bundle);
    return info ? info->version : "unreadable";
  }
  void install_copy(const std::string& version, const std::string& bundle_id = "app.ambrel") {
    (void)build_app(root, AppPlan{.bundle_id = bundle_id, .version = version});
  }
  // What every attempt must leave: no download, no temporary name, no mounted image.
  void expect_clean() {
    if (fs::exists(data / "downloads")) {
      EXPECT_TRUE(fs::is_empty(data / "downloads"));
    }
    if (fs::exists(root)) {
      // The lock beside each target stays: it is never removed.
      for (const auto& e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".tolv-lock")) {
          EXPECT_NE(name.front(), '.') << e.path();
        }
      }
    }
    if (fs::exists(data / "mnt")) {
      for (const auto& e : fs::directory_iterator(data / "mnt")) {
        EXPECT_TRUE(fs::is_directory(e.path()) && fs::is_empty(e.path())) << e.path();
      }
    }
  }
  // Progress phases lie between "downloading" and the next milestone and count up to the size.
  void expect_progress_in_place(const std::string& id) {
    bool downloading = false;
    for (const auto& e : sink.events) {
      if (e == id + " downloading")
        downloading = true;
      else if (e.starts_with(id + " downloading "))
        EXPECT_TRUE(downloading) << e;
      else if (e.starts_with(id + " "))
        downloading = false;
    }
  }

  TempDir dir;
  fs::path data, home, root;
  InstallStore store;
  RecordingSink sink;
  ToolPaths tools = test_tool_paths();
  std::string team;  // the pinned signing team; empty: none
  std::chrono::milliseconds lock_wait = std::chrono::minutes(10);

 private:
  std::mutex ca_mutex_;
};

}  // namespace tolvane::testing
