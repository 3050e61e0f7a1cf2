// Wall time of tool-list loads against the in-process test store:
// - 20 and 200 tools whose manifests the server holds 200 ms each: with manifests checked in
//   parallel the slowest tool, not the sum, sets the time (200 tools should stay under 1.5 s);
// - get_state for 1 and for 20 tools, so that their ratio shows what each further tool costs
//   (20 tools should take at most 1.5 times as long as 1);
// - tolvane-cli get_state for 270 tools under `ulimit -n 256`, reporting tools in error (0 is
//   the only right answer: the machine is short of descriptors, not of network);
// - get_state for 130 tools whose manifests the server holds 10 s each, in this process and
//   through tolvane-cli under `ulimit -n 256`: a slow store should cost about one hold (at most
//   15 s), not one per round of requests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/state_view.h"
#include "platform/tool_paths.h"
#include "store_builder.h"
#include "temp_folder.h"
#include "trust/release.h"

namespace {

using namespace tolvane;
using namespace tolvane::testing;

StorePlan tools_held(int count, std::chrono::milliseconds hold) {
  StorePlan plan;
  for (int i = 0; i < count; ++i) {
    plan.tools.push_back(tool("tool" + std::to_string(i)));
    plan.tools.back().manifest.delay = hold;
  }
  return plan;
}

void run_load(benchmark::State& state, int count, std::chrono::milliseconds hold) {
  TestStore store(tools_held(count, hold));
  for (auto _ : state) {
    // A fresh configuration per load, as every command builds its own.
    const auto config = store.config();
    auto listing = load_tools(config, "stable");
    if (!listing || listing->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError(listing ? "wrong number of tools" : listing.error().c_str());
      break;
    }
    for (const auto& item : *listing) {
      if (!item.release) {
        state.SkipWithError(item.release.error().c_str());
        break;
      }
    }
    benchmark::DoNotOptimize(listing);
  }
  state.counters["tools"] = count;
  state.counters["hold_ms"] = static_cast<double>(hold.count());
}

void BM_LoadTools20Held200ms(benchmark::State& state) {
  run_load(state, 20, std::chrono::milliseconds(200));
}
void BM_LoadTools200Held200ms(benchmark::State& state) {
  run_load(state, 200, std::chrono::milliseconds(200));
}
// The same load without the hold: the TLS and verification work alone.
void BM_LoadTools20NoHold(benchmark::State& state) {
  run_load(state, 20, std::chrono::milliseconds(0));
}

// get_state with its own configuration per call, as the command runs; nothing installed.
void BM_GetState(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TestStore store(tools_held(count, std::chrono::milliseconds(state.range(1))));
  TempFolder data_dir;
  const ToolPaths tools = system_tool_paths();
  const StoreFactory factory = [&store] { return store.config(); };
  for (auto _ : state) {
    const AppState answer = get_state(data_dir.path(), data_dir.path(), factory);
    std::size_t failed = answer.catalogue_error ? 1 : 0;
    for (const auto& item : answer.apps) failed += item.error ? 1 : 0;
    if (failed != 0 || answer.apps.size() != static_cast<std::size_t>(count)) {
      state.SkipWithError(answer.catalogue_error ? answer.catalogue_error->c_str()
                                                 : "a tool is in error");
      break;
    }
  }
  state.counters["tools"] = count;
  state.counters["hold_ms"] = static_cast<double>(state.range(1));
  // Connections the store accepted per call: kept connections serve several manifests.
  state.counters["connections"] = benchmark::Counter(
      static_cast<double>(store.server().connection_count()), benchmark::Counter::kAvgIterations);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// tolvane-cli get_state run by a shell whose `ulimit -n` (soft and hard) is 256.
void run_cli_get_state(benchmark::State& state, const StorePlan& plan) {
  const int tools = static_cast<int>(plan.tools.size());
  TestStore store(plan);
  TempFolder home;
  const auto ca = home / "root.pem";
  std::ofstream(ca) << store.settings().extra_roots_pem;
  const auto out = home / "out.json";
  std::vector<std::string> argv_text = {"/bin/sh",
                                        "-c",
                                        R"(ulimit -n 256 && exec "$0" "$@")",
                                        TOLVANE_CLI,
                                        "--store",
                                        store.base_url(),
                                        "--list-key",
                                        store.settings().list_key,
                                        "--ca",
                                        ca.string(),
                                        "get_state"};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_var = "HOME=" + home.path().string();
  std::vector<char*> envp = {home_var.data(), nullptr};
  double in_error = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // 3: the list could not be had, which the answer below says.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
      state.SkipWithError("tolvane-cli did not answer");
      break;
    }
    const auto line = nlohmann::json::parse(read_file(out), nullptr, false);
    if (line.is_discarded() || !line.contains("result")) {
      state.SkipWithError("tolvane-cli answered no result");
      break;
    }
    const auto& result = line["result"];
    if (!result["catalogue_error"].is_null() || result["apps"].size() != plan.tools.size()) {
      static std::string why;
      why = "the tool list did not load: " + result["catalogue_error"].dump();
      state.SkipWithError(why.c_str());
      break;
    }
    in_error = 0;
    for (const auto& app : result["apps"]) in_error += app["error"].is_null() ? 0 : 1;
  }
  state.counters["tools"] = tools;
  state.counters["in_error"] = in_error;
  state.counters["connections"] = benchmark::Counter(
      static_cast<double>(store.server().connection_count()), benchmark::Counter::kAvgIterations);
}

void BM_CliGetState270ToolsUlimit256(benchmark::State& state) {
  // A tool list holds at most 65,536 bytes; this store's shortest entries (about 233 bytes)
  // fit 270 tools, not 300.
  StorePlan plan;
  for (int i = 0; i < 270; ++i) {
    plan.tools.push_back(tool("t" + std::to_string(i)));
    plan.tools.back().summary = "-";
  }
  run_cli_get_state(state, plan);
}

void BM_CliGetState130ToolsHeld10sUlimit256(benchmark::State& state) {
  run_cli_get_state(state, tools_held(130, std::chrono::seconds(10)));
}

BENCHMARK(BM_LoadTools20Held200ms)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadTools200Held200ms)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadTools20NoHold)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GetState)
    ->ArgNames({"tools", "hold_ms"})
    ->Args({1, 0})
    ->Args({20, 0})
    ->Args({1, 50})
    ->Args({20, 50})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_CliGetState270ToolsUlimit256)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_GetState)
    ->ArgNames({"tools", "hold_ms"})
    ->Args({130, 10'000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_CliGetState130ToolsHeld10sUlimit256)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
