// Wall time of a tool-list load whose manifests are slow to answer: 20 enabled tools, each
// manifest held 200 ms by the server. Checked one after another that would be 4 s; with one
// worker per tool it should stay near one hold plus the TLS work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "store_builder.h"
#include "trust/release.h"

namespace {

using namespace tolvane;
using namespace tolvane::testing;

constexpr int kTools = 20;

void run_load(benchmark::State& state, std::chrono::milliseconds hold) {
  StorePlan plan;
  for (int i = 0; i < kTools; ++i) {
    plan.tools.push_back(tool("tool" + std::to_string(i)));
    plan.tools.back().manifest.delay = hold;
  }
  TestStore store(plan);
  for (auto _ : state) {
    // A fresh configuration per load, as every command builds its own.
    const auto config = store.config();
    auto listing = load_tools(config, "stable");
    if (!listing || listing->size() != kTools) {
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
  state.counters["tools"] = kTools;
  state.counters["hold_ms"] = static_cast<double>(hold.count());
}

void BM_LoadTools20Held200ms(benchmark::State& state) {
  run_load(state, std::chrono::milliseconds(200));
}
// The same load without the hold: the TLS and verification work alone.
void BM_LoadTools20NoHold(benchmark::State& state) {
  run_load(state, std::chrono::milliseconds(0));
}

BENCHMARK(BM_LoadTools20Held200ms)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadTools20NoHold)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
