#include "trust/fetcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloexec_socket.h"
#include "https_test_server.h"
#include "platform/unique_fd.h"
#include "result_matchers.h"
#include "test_ca.h"
#include "trust/store_config.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FailedWith;
using testing::HttpsTestServer;
using testing::Reply;
using testing::SilentListener;
using testing::SucceededWith;
using testing::TestCa;

constexpr const char* kUnreachable =
    "Could not reach the server. Check the internet connection and try again.";
constexpr const char* kInterrupted = "The download was interrupted.";
constexpr const char* kNotPlain =
    "An address in the signed list is not a plain https address. Refused.";

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ProgressFn fn() {
    return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
  }
};

class FetcherTest : public ::testing::Test {
 protected:
  FetcherTest() {
    dir_ = fs::temp_directory_path() /
           ("fetcher-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~FetcherTest() override { fs::remove_all(dir_); }

  // Deadlines short enough that a test waits a second, not twenty.
  FetcherOptions options(const std::string& roots) const {
    FetcherOptions o;
    o.connect_timeout = 2s;
    o.document_deadline = 800ms;
    o.download_deadline = 800ms;
    o.extra_roots_pem = roots;
    return o;
  }
  HttpsFetcher fetcher() const { return HttpsFetcher(options(server_.root_pem())); }
  fs::path file(const char* name) const { return dir_ / name; }

  HttpsTestServer server_;
  fs::path dir_;
};

TEST_F(FetcherTest, DocumentUpToItsLimitIsReturnedWhole) {
  struct Case {
    std::size_t body_size;
    std::uint64_t limit;
    const char* error;  // nullptr: the body comes back
  };
  const std::vector<Case> cases = {
      {65'536, 65'536, nullptr},
      {65'537, 65'536, "The server response exceeded the safety limit."},
      {1'000'000, 65'536, "The server response exceeded the safety limit."},
      {0, 65'536, nullptr},
      {10, 10, nullptr},
      {11, 10, "The server response exceeded the safety limit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body_size) + " bytes under " + std::to_string(c.limit));
    const std::string body = pattern(c.body_size);
    server_.serve("/doc.json", body);
    const auto result = fetcher().fetch_document(server_.url("/doc.json"), c.limit);
    if (c.error) {
      EXPECT_THAT(result, FailedWith(c.error));
    } else if (result.has_value()) {
      EXPECT_EQ(*result, body);
    } else {
      ADD_FAILURE() << result.error();
    }
  }
}

TEST_F(FetcherTest, AnswersOtherThan200AreReportedNotFollowed) {
  server_.serve("/elsewhere", "followed");
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply{.status = 302, .headers = {{"Location", server_.url("/elsewhere")}}},
       "The server answered HTTP 302."},
      {Reply{.status = 301, .headers = {{"Location", "/elsewhere"}}},
       "The server answered HTTP 301."},
      {Reply{.status = 204}, "The server answered HTTP 204."},
      {Reply{.status = 201, .body = "made"}, "The server answered HTTP 201."},
      {Reply{.status = 404, .body = "gone"}, "The server answered HTTP 404."},
      {Reply{.status = 503, .body = std::string(200'000, 'x')}, "The server answered HTTP 503."},
  };
  for (const auto& [reply, message] : cases) {
    SCOPED_TRACE(message);
    server_.reply("/answer", reply);
    const auto document = fetcher().fetch_document(server_.url("/answer"), 65'536);
    EXPECT_THAT(document, FailedWith(message));

    const auto download =
        fetcher().download_to_file(server_.url("/answer"), file("pkg.dmg"), 1'000'000, {});
    EXPECT_THAT(download, FailedWith(message));
    EXPECT_FALSE(fs::exists(file("pkg.dmg")));
  }
  EXPECT_EQ(server_.request_count("/elsewhere"), 0u);
  EXPECT_EQ(server_.request_count("/answer"), 2 * cases.size());
}

TEST_F(FetcherTest, SendsOneAcceptHeaderAndAsksForNoEncoding) {
  server_.serve("/doc.json", "{}");
  ASSERT_TRUE(fetcher().fetch_document(server_.url("/doc.json"), 65'536).has_value());
  ASSERT_TRUE(fetcher().download_to_file(server_.url("/doc.json"), file("d"), 10, {}).has_value());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header_values("Accept"),
              std::vector<std::string>{"application/json, application/octet-stream"});
    EXPECT_TRUE(request.header_values("Accept-Encoding").empty());
  }
}

TEST_F(FetcherTest, AddressesThatAreNotPlainNeverReachTheNetwork) {
  server_.serve("/doc.json", "{}");
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  for (const std::string& url :
       {"http://" + host + "/doc.json", "https://" + host + "/doc.json?x",
        "https://u@" + host + "/doc.json",
        // The client would stop reading at the NUL and fetch the served "/doc.json".
        "https://" + host + std::string("/doc.json\0/ignored", 18)}) {
    SCOPED_TRACE(::testing::PrintToString(url));
    const auto document = fetcher().fetch_document(url, 65'536);
    EXPECT_THAT(document, FailedWith(kNotPlain));
    const auto download = fetcher().download_to_file(url, file("pkg"), 100, {});
    EXPECT_THAT(download, FailedWith(kNotPlain));
    EXPECT_FALSE(fs::exists(file("pkg")));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FetcherTest, ControlCharactersInAnAddressInjectNoHeader) {
  server_.serve("/doc.json", "{}");
  const auto result =
      fetcher().fetch_document(server_.url("/doc.json\r\nX-Injected:1\r\nX:"), 65'536);
  EXPECT_THAT(result, FailedWith(kNotPlain));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FetcherTest, ProxySettingsInTheEnvironmentAreIgnored) {
  server_.serve("/doc.json", "{}");
  SilentListener proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, proxy_url.c_str(), 1);
  }
  const auto result = fetcher().fetch_document(server_.url("/doc.json"), 65'536);
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  EXPECT_THAT(result, SucceededWith("{}"));
  EXPECT_EQ(proxy.connection_count(), 0u);
}

TEST_F(FetcherTest, NoAnswerMeansTheServerCouldNotBeReached) {
  SilentListener silent;
  server_.reply("/late", Reply{.body = "{}", .delay = 3s});
  const std::string closed_port_url = [] {
    SilentListener gone;
    return gone.url("/doc.json");
  }();
  const TestCa stranger("Unknown Root");

  struct Case {
    std::string name;
    std::string url;
    FetcherOptions options;
  };
  const std::vector<Case> cases = {
      {"accepts, never speaks", silent.url("/doc.json"), options(server_.root_pem())},
      {"status line later than the deadline", server_.url("/late"), options(server_.root_pem())},
      {"nothing listening", closed_port_url, options(server_.root_pem())},
      {"certificate from an unknown authority", server_.url("/late"), options(stranger.root_pem())},
      {"no extra roots at all", server_.url("/late"), options("")},
      // A trusted certificate that is not a root ends no chain.
      {"only the server's own certificate trusted", server_.url("/late"),
       options(server_.certificate_pem())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpsFetcher f(c.options);
    const auto document = f.fetch_document(c.url, 65'536);
    EXPECT_THAT(document, FailedWith(kUnreachable));
    const auto download = f.download_to_file(c.url, file("pkg"), 100, {});
    EXPECT_THAT(download, FailedWith(kUnreachable));
    EXPECT_FALSE(fs::exists(file("pkg")));
  }
  EXPECT_GE(silent.connection_count(), 2u);
  // Only the delayed answer's two requests got past TLS; the unknown roots refused the server.
  EXPECT_EQ(server_.request_count("/late"), 2u);
}

// A listener whose one-place queue is taken and that never accepts: a further connection is
// never established.
class FullListener {
 public:
  FullListener() {
    listen_fd_ = tolvane::testing::listen_loopback(0, port_);
    if (!listen_fd_.valid()) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    const sockaddr_in address = tolvane::testing::loopback_address(port_);
    for (int i = 0; i < 2; ++i) {
      UniqueFd fd(tolvane::testing::cloexec_socket(/*nonblocking=*/true));
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
      queued_.push_back(std::move(fd));
    }
    std::this_thread::sleep_for(50ms);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  UniqueFd listen_fd_;
  std::uint16_t port_ = 0;
  std::vector<UniqueFd> queued_;
};

TEST_F(FetcherTest, ConnectTimeoutCoversTheConnectionOnlyAndTheDeadlineTheHandshake) {
  SilentListener silent;
  FullListener full;
  FetcherOptions o = options(server_.root_pem());
  o.connect_timeout = 300ms;
  o.document_deadline = 1500ms;
  o.download_deadline = 1500ms;
  const HttpsFetcher f(o);
  struct Case {
    std::string name;
    std::string url;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  const std::vector<Case> cases = {
      {"connected, the handshake never answered: the deadline ends it", silent.url("/doc.json"),
       1500ms, 3000ms},
      {"the connection never established: the connect timeout ends it", full.url("/doc.json"),
       300ms, 1200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    const auto document = f.fetch_document(c.url, 65'536);
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(document.has_value() ? "fetched" : document.error(), kUnreachable);
    EXPECT_GE(elapsed, c.at_least) << (elapsed / 1ms) << " ms";
    EXPECT_LT(elapsed, c.below) << (elapsed / 1ms) << " ms";

    started = std::chrono::steady_clock::now();
    const auto download = f.download_to_file(c.url, file("pkg"), 100, {});
    elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(download.has_value() ? "downloaded" : download.error(), kUnreachable);
    EXPECT_GE(elapsed, c.at_least) << (elapsed / 1ms) << " ms";
    EXPECT_LT(elapsed, c.below) << (elapsed / 1ms) << " ms";
  }
}

// Each document of a batch is answered once, with what fetching it alone would answer. Once a
// request has its connection, only the deadline limits the wait for its answer.
TEST_F(FetcherTest, ABatchAnswersEachDocumentAsFetchingItAloneWould) {
  server_.serve("/a.json", "first");
  server_.serve("/b.json", "second");
  server_.serve("/big.json", pattern(101));
  server_.reply("/slow.json", Reply{.body = "late", .delay = 600ms});
  FetcherOptions o = options(server_.root_pem());
  o.connect_timeout = 200ms;
  o.document_deadline = 3s;
  const HttpsFetcher f(o);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {server_.url("/a.json"), "first"},
      {server_.url("/slow.json"), "late"},
      {server_.url("/missing.json"), "The server answered HTTP 404."},
      {server_.url("/big.json"), "The server response exceeded the safety limit."},
      {"http://127.0.0.1/b.json", kNotPlain},
      {server_.url("/b.json"), "second"},
      {server_.url("/a.json"), "first"},
  };
  std::vector<std::string> urls;
  for (const auto& c : cases) urls.push_back(c.first);
  std::vector<std::vector<std::string>> answers(cases.size());
  f.fetch_documents(urls, 100, [&](std::size_t index, Result<std::string> body) {
    ASSERT_LT(index, answers.size());
    answers[index].push_back(body ? *body : body.error());
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(answers[i], std::vector<std::string>{cases[i].second});
  }
  bool called = false;
  f.fetch_documents({}, 100, [&](std::size_t, Result<std::string>) { called = true; });
  EXPECT_FALSE(called);
}

// A slow store costs one wait, not one per request: each answer is held until every document
// of the batch has been asked for.
TEST_F(FetcherTest, ABatchHasEveryDocumentInFlightAtOnce) {
  constexpr std::size_t kDocuments = 100;
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t asked = 0;
  std::atomic<bool> all_met{true};
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < kDocuments; ++i) {
    const std::string path = "/doc" + std::to_string(i) + ".json";
    urls.push_back(server_.url(path));
    server_.handle(path, [&, i](const testing::SeenRequest&) {
      std::unique_lock lock(mutex);
      ++asked;
      arrived.notify_all();
      if (!arrived.wait_for(lock, 5s, [&] { return asked >= kDocuments; })) all_met = false;
      return Reply{.body = std::to_string(i)};
    });
  }
  FetcherOptions o = options(server_.root_pem());
  o.document_deadline = 20s;
  std::vector<std::string> answers(kDocuments);
  HttpsFetcher(o).fetch_documents(urls, 100, [&](std::size_t index, Result<std::string> body) {
    answers[index] = body ? *body : body.error();
  });
  EXPECT_TRUE(all_met) << "not every document was in flight at once";
  for (std::size_t i = 0; i < kDocuments; ++i) EXPECT_EQ(answers[i], std::to_string(i));
}

TEST_F(FetcherTest, BodyThatStallsIsInterruptedAtTheDeadline) {
  server_.reply("/stall", Reply{.body = pattern(50'000), .stall_after = 1'000});
  const auto started = std::chrono::steady_clock::now();
  const auto document = fetcher().fetch_document(server_.url("/stall"), 65'536);
  EXPECT_THAT(document, FailedWith(kInterrupted));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms);

  // A stalled package is closed and left for the caller, holding what arrived.
  const auto download = fetcher().download_to_file(server_.url("/stall"), file("pkg"), 50'000, {});
  EXPECT_THAT(download, FailedWith(kInterrupted));
  EXPECT_EQ(read_file(file("pkg")), pattern(50'000).substr(0, 1'000));
}

TEST_F(FetcherTest, DownloadOverItsSignedSizeLeavesNoFile) {
  struct Case {
    std::size_t body_size;
    std::uint64_t limit;
    bool ok;
  };
  const std::vector<Case> cases = {
      {100'000, 100'000, true},     {100'001, 100'000, false},     {1'048'577, 1'048'576, false},
      {1'048'576, 1'048'576, true}, {3'000'000, 1'048'576, false}, {0, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body_size) + " bytes under " + std::to_string(c.limit));
    const std::string body = pattern(c.body_size);
    server_.serve("/pkg.dmg", body);
    std::ofstream(file("pkg.dmg")) << "an older attempt";
    const auto result =
        fetcher().download_to_file(server_.url("/pkg.dmg"), file("pkg.dmg"), c.limit, {});
    if (c.ok) {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_TRUE(read_file(file("pkg.dmg")) == body);
    } else {
      EXPECT_THAT(result, FailedWith("The download is larger than the signed size. Refused."));
      EXPECT_FALSE(fs::exists(file("pkg.dmg")));
    }
  }
}

TEST_F(FetcherTest, FastDownloadReportsProgressOnceWithTheTotal) {
  server_.serve("/pkg.dmg", pattern(300'000));
  Progress progress;
  const auto result =
      fetcher().download_to_file(server_.url("/pkg.dmg"), file("pkg.dmg"), 400'000, progress.fn());
  ASSERT_TRUE(result.has_value()) << result.error();
  // A body shorter than its limit is the caller's to judge.
  EXPECT_EQ(progress.calls,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{300'000, 400'000}}));
}

// The download's clock moves 100 ms at each reading (one as the file is created, one per piece
// written), so a report is due at every third piece, and once more with the total at the end.
TEST_F(FetcherTest, ADownloadReportsProgressAtMostEveryQuarterSecondOfItsClock) {
  const std::string body = pattern(40 * 4096);
  server_.reply("/pkg.dmg", Reply{.body = body, .chunk_size = 4096, .chunk_delay = 2ms});
  Progress progress;
  std::size_t readings = 0;
  auto o = options(server_.root_pem());
  o.download_deadline = 10s;
  o.clock = [&readings] {
    return std::chrono::steady_clock::time_point(100ms * static_cast<int>(readings++));
  };
  const auto result =
      HttpsFetcher(std::move(o))
          .download_to_file(server_.url("/pkg.dmg"), file("pkg.dmg"), body.size(), progress.fn());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(file("pkg.dmg")), body);

  ASSERT_GE(readings, 7u) << "too few pieces to see the spacing";
  EXPECT_EQ(progress.calls.size(), (readings - 1) / 3 + 1);
  for (std::size_t i = 1; i < progress.calls.size(); ++i) {
    EXPECT_LE(progress.calls[i - 1].first, progress.calls[i].first);
  }
  EXPECT_EQ(progress.calls.back(),
            (std::pair<std::uint64_t, std::uint64_t>{body.size(), body.size()}));
}

TEST_F(FetcherTest, DestinationErrorsAreTheSystemsWords) {
  server_.serve("/pkg.dmg", pattern(1000));
  const auto missing_folder =
      fetcher().download_to_file(server_.url("/pkg.dmg"), dir_ / "no" / "pkg.dmg", 1000, {});
  EXPECT_THAT(missing_folder, FailedWith("No such file or directory (os error 2)"));

#if defined(__linux__)  // macOS has no /dev/full
  const auto full_device =
      fetcher().download_to_file(server_.url("/pkg.dmg"), "/dev/full", 1000, {});
  EXPECT_THAT(full_device, FailedWith("No space left on device (os error 28)"));
#endif
}

// One fetcher serves every thread of a tool-list load; its requests must not touch each other
// (run under helgrind by scripts/helgrind.sh).
TEST_F(FetcherTest, ConcurrentFetchesOfOneFetcherShareNothing) {
  constexpr int kThreads = 6;
  for (int i = 0; i < kThreads; ++i) server_.serve("/m" + std::to_string(i), pattern(5000 + i));
  prepare_network_for_process();  // as every program does first
  // Deadlines to spare: under helgrind a request takes seconds.
  FetcherOptions o = options(server_.root_pem());
  o.connect_timeout = 600s;
  o.document_deadline = 600s;
  const HttpsFetcher shared(o);
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back([&, i] {
      const auto r = shared.fetch_document(server_.url("/m" + std::to_string(i)), 65'536);
      answers[i] = r ? *r : r.error();
    });
  }
  for (auto& worker : workers) worker.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(answers[i] == pattern(5000 + i)) << i << ": " << answers[i].substr(0, 100);
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(StoreConfig, FetcherTrustsTheSettingsRootsAndNoOthers) {
  testing::HttpsTestServer server;
  server.serve("/packages/latest-stable.json", "{}");
  FetcherOptions quick;
  quick.connect_timeout = std::chrono::seconds(2);
  quick.document_deadline = std::chrono::seconds(2);

  const StoreConfig test_store =
      store_config(StoreSettings{server.url("/packages"), "key", server.root_pem()}, quick);
  EXPECT_EQ(test_store.base_url, server.url("/packages"));
  EXPECT_EQ(test_store.list_key, "key");
  const auto fetched =
      test_store.fetcher->fetch_document(test_store.base_url + "/latest-stable.json", 65'536);
  EXPECT_THAT(fetched, SucceededWith("{}"));

  // The build's own configuration knows nothing of a test authority.
  const StoreConfig built = store_config(deployment_store_settings(), quick);
  const auto refused =
      built.fetcher->fetch_document(server.url("/packages/latest-stable.json"), 65'536);
  EXPECT_THAT(
      refused,
      FailedWith("Could not reach the server. Check the internet connection and try again."));
  EXPECT_EQ(server.request_count("/packages/latest-stable.json"), 1u);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Other suites build on these server features; a broken one would pass their tests vacuously.
TEST(HttpsTestServer, ServesCountsDelaysAndForgets) {
  testing::HttpsTestServer server;
  server.serve_all({{"/a", "alpha"}, {"/b", std::string(300'000, 'b')}});
  server.set_delay("/a", std::chrono::milliseconds(300));
  FetcherOptions o;
  o.extra_roots_pem = server.root_pem();
  const HttpsFetcher fetcher(o);

  const auto started = std::chrono::steady_clock::now();
  const auto a = fetcher.fetch_document(server.url("/a"), 100);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_THAT(a, SucceededWith("alpha"));
  const auto b = fetcher.fetch_document(server.url("/b"), 300'000);
  EXPECT_EQ(b.has_value() ? b->size() : 0u, 300'000u);

  server.remove("/b");
  const auto gone = fetcher.fetch_document(server.url("/b"), 300'000);
  EXPECT_THAT(gone, FailedWith("The server answered HTTP 404."));
  EXPECT_EQ(server.request_count("/a"), 1u);
  EXPECT_EQ(server.request_count("/b"), 2u);
  EXPECT_EQ(server.request_count("/c"), 0u);

  // Servers that share one authority are trusted through its one root.
  const testing::TestCa ca;
  testing::HttpsTestServer first(ca), second(ca);
  first.serve("/x", "1");
  second.serve("/x", "2");
  FetcherOptions shared;
  shared.extra_roots_pem = ca.root_pem();
  const HttpsFetcher both(shared);
  const auto one = both.fetch_document(first.url("/x"), 10);
  const auto two = both.fetch_document(second.url("/x"), 10);
  EXPECT_THAT(one, SucceededWith("1"));
  EXPECT_THAT(two, SucceededWith("2"));
}

}  // namespace
}  // namespace tolvane
