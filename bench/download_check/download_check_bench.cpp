// The price of checking a package: a 200 MB package fetched from a loopback store and checked
// as an install does (download, size, SHA-256, move to its name), against a plain download of
// the same bytes through the same fetcher. Rounds alternate which goes first; the ratio is of
// the summed times. The store runs in a child process, so its work is not this process's.
// Run from a Release build:
//   download_check_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "https_test_server.h"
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

// A store serving the package from a child process until the benchmark ends.
class ChildStore {
 public:
  ChildStore() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      tolvane::testing::HttpsTestServer server;
      server.serve("/pkg.dmg", package_bytes());
      const std::string hello = std::to_string(server.port()) + "\n" + server.root_pem();
      (void)!::write(fds[1], hello.data(), hello.size());
      ::close(fds[1]);
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) hello_.append(buffer, n);
    ::close(fds[0]);
  }
  ~ChildStore() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return hello_.find('\n') != std::string::npos; }
  std::string url() const {
    return "https://127.0.0.1:" + hello_.substr(0, hello_.find('\n')) + "/pkg.dmg";
  }
  std::string root_pem() const { return hello_.substr(hello_.find('\n') + 1); }

 private:
  pid_t pid_ = -1;
  std::string hello_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DownloadAndCheckAgainstPlainDownload(benchmark::State& state) {
  ChildStore store;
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

  double plain = 0, checked = 0;
  int rounds = 0;
  for (auto _ : state) {
    for (int order = 0; order < 2; ++order) {
      fs::remove(part);
      fs::remove(final_name);
      const auto start = Clock::now();
      if ((rounds + order) % 2 == 0) {
        auto r = fetcher.download_to_file(package.url, part, package.size, {});
        plain += seconds_since(start);
        if (!r) state.SkipWithError(r.error().c_str());
      } else {
        auto r = tolvane::fetch_package("pkg", package, part, final_name, fetcher, no_phase);
        checked += seconds_since(start);
        if (!r) state.SkipWithError(r.error().c_str());
      }
    }
    ++rounds;
  }
  fs::remove_all(dir);
  state.counters["plain_s"] = plain / rounds;
  state.counters["checked_s"] = checked / rounds;
  state.counters["ratio"] = checked / plain;
}
BENCHMARK(BM_DownloadAndCheckAgainstPlainDownload)
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
