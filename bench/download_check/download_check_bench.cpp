// The price of checking a package: a 200 MB package fetched from a loopback store and checked
// as an install does (download, size, SHA-256, move to its name), against a plain download of
// the same bytes through the same fetcher. Rounds alternate which goes first; the ratio is of
// the summed times. The store runs in a child process, so its work is not this process's.
// Run from a Release build:
//   download_check_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <string>

#include "forked_store.h"
#include "install/download.h"
#include "platform/sha256.h"
#include "trust/fetcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPackageSize = 200'000'000;

std::string package_bytes() {
  std::string bytes(kPackageSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  return bytes;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's processor time: what each path costs the downloading thread, whatever else
// the machine runs.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_DownloadAndCheckAgainstPlainDownload(benchmark::State& state) {
  const tolvane::bench::ForkedStore store("/pkg.dmg", package_bytes);
  if (!store.ready()) {
    state.SkipWithError("the store did not start");
    return;
  }
  tolvane::FetcherOptions options;
  options.extra_roots_pem = store.root_pem();
  const tolvane::HttpsFetcher fetcher(options);
  const fs::path dir =
      fs::temp_directory_path() / ("tolvane-check-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const tolvane::Release package{"1.0.0", "Pkg-1.0.0-macOS-x64.dmg", store.url(),
                                 tolvane::sha256_hex(package_bytes()), kPackageSize};
  const fs::path part = dir / "Pkg.dmg.part";
  const fs::path final_name = dir / "Pkg.dmg";
  const auto no_phase = [](std::string_view, std::string_view) {};

  double plain = 0, checked = 0, plain_cpu = 0, checked_cpu = 0;
  int rounds = 0;
  for (auto _ : state) {
    for (int order = 0; order < 2; ++order) {
      fs::remove(part);
      fs::remove(final_name);
      const auto start = Clock::now();
      const double cpu_start = thread_cpu_seconds();
      if ((rounds + order) % 2 == 0) {
        auto r = fetcher.download_to_file(package.url, part, package.size, {});
        plain += seconds_since(start);
        plain_cpu += thread_cpu_seconds() - cpu_start;
        if (!r) state.SkipWithError(r.error().c_str());
      } else {
        auto r = tolvane::fetch_package("pkg", package, part, final_name, fetcher, no_phase);
        checked += seconds_since(start);
        checked_cpu += thread_cpu_seconds() - cpu_start;
        if (!r) state.SkipWithError(r.error().c_str());
      }
    }
    ++rounds;
  }
  fs::remove_all(dir);
  state.counters["plain_s"] = plain / rounds;
  state.counters["checked_s"] = checked / rounds;
  state.counters["ratio"] = checked / plain;
  state.counters["plain_cpu_s"] = plain_cpu / rounds;
  state.counters["checked_cpu_s"] = checked_cpu / rounds;
}
BENCHMARK(BM_DownloadAndCheckAgainstPlainDownload)
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
