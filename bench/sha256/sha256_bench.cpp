// Checksum speed against the system's openssl on the same 1 GiB file, and the memory a 1 GiB
// download through the fetcher takes. Run from a Release build:
//   sha256_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forked_store.h"
#include "install/download.h"
#include "platform/tool_runner.h"
#include "trust/fetcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tolvane-sha256-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string pattern_block() {
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);
  return block;
}

const fs::path& gib_file() {
  static const fs::path file = [] {
    const fs::path f = bench_dir() / "one.gib";
    std::ofstream out(f, std::ios::binary | std::ios::trunc);
    const std::string block = pattern_block();
    for (std::uint64_t written = 0; written < kGiB; written += block.size()) out << block;
    return f;
  }();
  return file;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both sides read the same file from the page cache; each round alternates which goes first.
void BM_Sha256VersusOpenssl(benchmark::State& state) {
  const fs::path& file = gib_file();
  (void)tolvane::sha256_file_hex(file);  // warm the page cache
  double ours = 0, theirs = 0;
  int rounds = 0;
  for (auto _ : state) {
    std::string a, b;
    for (int order = 0; order < 2; ++order) {
      if ((rounds + order) % 2 == 0) {
        const auto start = Clock::now();
        auto r = tolvane::sha256_file_hex(file);
        ours += seconds_since(start);
        a = r ? *r : "";
      } else {
        const auto start = Clock::now();
        auto r = tolvane::run_tool("/usr/bin/openssl", {"dgst", "-sha256", "-r", file.string()});
        theirs += seconds_since(start);
        b = r ? r->substr(0, 64) : "";
      }
    }
    if (a.empty() || a != b) {
      state.SkipWithError("digests differ or failed");
      return;
    }
    ++rounds;
  }
  state.counters["ours_s"] = ours / rounds;
  state.counters["openssl_s"] = theirs / rounds;
  state.counters["ratio"] = ours / theirs;
  state.counters["ours_MiB_per_s"] = 1024.0 * rounds / ours;
}
BENCHMARK(BM_Sha256VersusOpenssl)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// The server runs in a child process so that its copy of the body is not counted here.
void BM_DownloadPeakMemory(benchmark::State& state) {
  const tolvane::bench::ForkedStore store("/big.dmg", [] {
    std::string body;
    body.reserve(kGiB);
    const std::string block = pattern_block();
    while (body.size() < kGiB) body += block;
    return body;
  });
  if (!store.ready()) {
    state.SkipWithError("the store did not start");
    return;
  }
  tolvane::FetcherOptions options;
  options.extra_roots_pem = store.root_pem();
  const tolvane::HttpsFetcher fetcher(options);
  const std::string url = store.url();
  const fs::path part = bench_dir() / "big.dmg.part";

  long before = 0, peak_during = 0, hwm = 0;
  double secs = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the high-water mark
    before = status_kib("VmRSS:");
    const auto start = Clock::now();
    auto r = fetcher.download_to_file(url, part, kGiB, [&](std::uint64_t, std::uint64_t) {
      peak_during = std::max(peak_during, status_kib("VmRSS:"));
    });
    secs = seconds_since(start);
    hwm = status_kib("VmHWM:");
    if (!r) state.SkipWithError(r.error().c_str());
  }
  fs::remove(part);
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
  state.counters["rss_max_during_MiB"] = static_cast<double>(peak_during) / 1024;
  state.counters["hwm_MiB"] = static_cast<double>(hwm) / 1024;
  state.counters["MiB_per_s"] = 1024.0 / secs;
}
BENCHMARK(BM_DownloadPeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_dir());
  return 0;
}
