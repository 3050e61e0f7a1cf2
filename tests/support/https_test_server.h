#pragma once

// In-process HTTPS servers on 127.0.0.1 for network tests.
//
//   tolvane::testing::HttpsTestServer server;            // its own test CA, ephemeral port
//   server.serve("/packages/latest-stable.json", bytes);  // 200 with exactly these bytes
//   server.reply("/moved", {.status = 302, .headers = {{"Location", "/elsewhere"}}});
//   server.reply("/slow", {.body = big, .stall_after = 100});   // sends 100 bytes, then waits
//   FetcherOptions options;
//   options.extra_roots_pem = server.root_pem();
//   HttpsFetcher(options).fetch_document(server.url("/packages/latest-stable.json"), 65'536);
//
// Paths without an answer get 404. Every request is counted per path, whatever the answer.
// Connections stay open between requests unless the client asks to close or a body stalls.
// The first server of a process ignores SIGPIPE, so that a client hanging up mid-body cannot
// kill the test.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace tolvane::testing {

// One answer. The body is sent with a Content-Length of its full size.
struct Reply {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string content_type = "application/octet-stream";
  // Wait this long before answering at all (no status line meanwhile).
  std::chrono::milliseconds delay{0};
  // Send only this many bytes of the body, then keep the connection open and silent until the
  // client gives up or the server stops.
  std::optional<std::size_t> stall_after{};
  // Send the body in pieces of chunk_size bytes with chunk_delay between them (a slow link).
  std::size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
};

// What the server saw of one request.
struct SeenRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as the client wrote them

  // Values of a header, compared without regard to case of the name.
  std::vector<std::string> header_values(std::string_view name) const;
};

using ReplyFn = std::function<Reply(const SeenRequest&)>;

class HttpsTestServer {
 public:
  // A server with a fresh test CA of its own.
  HttpsTestServer();
  // A server whose certificate the given authority signs (several servers, one root).
  explicit HttpsTestServer(const TestCa& ca);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:{port}" followed by path (which starts with '/').
  std::string url(std::string_view path = "") const;
  // The PEM root that clients must trust to reach this server.
  const std::string& root_pem() const;
  // The server's own certificate (not a root), PEM.
  const std::string& certificate_pem() const;

  // 200 with exactly these bytes.
  void serve(const std::string& path, std::string bytes);
  void serve_all(const std::map<std::string, std::string>& files);
  // Any fixed answer.
  void reply(const std::string& path, Reply answer);
  // An answer computed per request (runs on a server thread).
  void handle(const std::string& path, ReplyFn fn);
  // Later requests for path get 404 again.
  void remove(const std::string& path);
  // Delay every answer for path (added to the reply's own delay).
  void set_delay(const std::string& path, std::chrono::milliseconds delay);

  std::size_t request_count(const std::string& path) const;
  // Connections accepted so far; a connection kept open serves several requests.
  std::size_t connection_count() const;
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TCP listener on 127.0.0.1 that accepts connections and never says a word: a server that
// does not answer.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const;
  std::string url(std::string_view path = "") const;
  // Connections accepted so far.
  std::size_t connection_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::testing
