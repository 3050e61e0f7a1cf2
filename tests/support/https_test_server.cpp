#include "https_test_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cloexec_socket.h"
#include "openssl_owners.h"
#include "platform/unique_fd.h"

namespace tolvane::testing {

namespace {

BioPtr pem_bio(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("test server: BIO_new_mem_buf failed");
  return bio;
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The request line and headers of one request, or nothing when they are not HTTP.
std::optional<SeenRequest> parse_request_head(std::string_view head) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  SeenRequest request;
  request.method = std::string(line.substr(0, first));
  const std::string_view target = line.substr(first + 1, second - first - 1);
  request.path = std::string(target.substr(0, target.find('?')));
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = field.find(':');
    if (field.empty() || colon == std::string_view::npos) continue;
    request.headers.emplace(std::string(trimmed(field.substr(0, colon))),
                            std::string(trimmed(field.substr(colon + 1))));
  }
  return request;
}

std::string local_url(std::uint16_t port, std::string_view path) {
  return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace

std::vector<std::string> SeenRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) values.push_back(v);
  }
  return values;
}

// One thread accepts; each connection gets a thread that answers its requests one after another
// and keeps the connection open between them, as HTTP/1.1 servers do.
struct HttpsTestServer::Impl {
  std::optional<TestCa> own_ca;
  std::string root;
  std::string leaf_pem;
  SslCtxPtr ctx;
  UniqueFd listen_fd;
  Pipe wake_pipe;
  std::thread acceptor;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<std::thread> connections;
  std::vector<int> open_fds;
  std::size_t connection_count = 0;
  std::map<std::string, ReplyFn> routes;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::map<std::string, std::size_t> counts;
  std::vector<SeenRequest> seen;

  void start(const TestCa& ca);
  void stop();
  void accept_connections();
  void serve_connection(int fd);
  // True when the answer went out whole and the connection may carry another request.
  bool answer(SSL* ssl, int fd, const SeenRequest& request);
  // False when the server began stopping during the wait.
  bool pause(std::chrono::milliseconds duration);
  bool is_stopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }
};

void HttpsTestServer::Impl::start(const TestCa& ca) {
  ignore_sigpipe_once();
  root = ca.root_pem();
  const TestCertificate leaf = ca.issue_server_certificate();
  leaf_pem = leaf.cert_pem;
  const CertPtr cert(PEM_read_bio_X509(pem_bio(leaf.cert_pem).get(), nullptr, nullptr, nullptr));
  const KeyPtr key(PEM_read_bio_PrivateKey(pem_bio(leaf.key_pem).get(), nullptr, nullptr, nullptr));
  if (!cert || !key) throw std::runtime_error("test server: cannot load its certificate");
  ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    throw std::runtime_error("test server: TLS setup failed");
  }

  // A burst of parallel connections (one per tool) must not lose SYNs: the full backlog.
  listen_fd = listen_loopback(SOMAXCONN, port);
  if (!listen_fd.valid() || make_pipe(wake_pipe) != 0) {
    throw std::runtime_error("test server: cannot bind 127.0.0.1");
  }
  acceptor = std::thread([this] { accept_connections(); });
}

void HttpsTestServer::Impl::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    // Wakes every connection thread that waits for the client.
    for (const int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    wake.notify_all();
  }
  if (acceptor.joinable()) {
    (void)write_all(wake_pipe.write.get(), std::string_view("\0", 1));
    acceptor.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex);
    threads.swap(connections);
  }
  for (auto& thread : threads) thread.join();
}

void HttpsTestServer::Impl::accept_connections() {
  for (;;) {
    pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {wake_pipe.read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = tolvane::testing::cloexec_accept(listen_fd.get());
    if (fd < 0) continue;
    // Headers and body go out as separate writes; without this each answer waits for the
    // client's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex);
    if (stopping) {
      ::close(fd);
      return;
    }
    open_fds.push_back(fd);
    ++connection_count;
    connections.emplace_back([this, fd] { serve_connection(fd); });
  }
}

void HttpsTestServer::Impl::serve_connection(int fd) {
  SslPtr ssl(SSL_new(ctx.get()));
  if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
    std::string received;
    char buffer[4096];
    for (bool more = true; more;) {
      while (received.find("\r\n\r\n") == std::string::npos && received.size() < 65'536) {
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t end = received.find("\r\n\r\n");
      if (end == std::string::npos) break;
      const auto request = parse_request_head(std::string_view(received).substr(0, end));
      if (!request) break;
      received.erase(0, end + 4);
      more = answer(ssl.get(), fd, *request);
      for (const auto& value : request->header_values("Connection")) {
        if (same_name(value, "close")) more = false;
      }
    }
    SSL_shutdown(ssl.get());
  }
  ERR_clear_error();
  ssl.reset();
  std::lock_guard lock(mutex);
  std::erase(open_fds, fd);
  ::close(fd);
}

bool HttpsTestServer::Impl::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, duration, [this] { return stopping; });
}

bool HttpsTestServer::Impl::answer(SSL* ssl, int fd, const SeenRequest& request) {
  ReplyFn fn;
  std::chrono::milliseconds path_delay{0};
  {
    std::lock_guard lock(mutex);
    ++counts[request.path];
    seen.push_back(request);
    if (const auto it = routes.find(request.path); it != routes.end()) fn = it->second;
    if (const auto it = delays.find(request.path); it != delays.end()) path_delay = it->second;
  }
  const Reply reply = fn ? fn(request) : Reply{.status = 404, .body = "Not found"};
  if (!pause(path_delay + reply.delay)) return false;

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(reason_phrase(reply.status)) + "\r\n";
  head += "Content-Type: " + reply.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  // A stalled body never ends, so nothing can follow it on this connection.
  head += reply.stall_after ? "Connection: close\r\n\r\n" : "\r\n";
  const auto send = [ssl](std::string_view bytes) {
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
                                static_cast<int>(bytes.size());
  };
  if (!send(head)) return false;

  const std::string_view body = reply.body;
  const std::size_t stall_at = std::min(reply.stall_after.value_or(body.size()), body.size());
  const std::size_t piece = reply.chunk_size > 0 ? reply.chunk_size : 64 * 1024;
  for (std::size_t offset = 0; offset < stall_at;) {
    if (offset > 0 && reply.chunk_delay.count() > 0 && !pause(reply.chunk_delay)) return false;
    const std::size_t n = std::min(piece, stall_at - offset);
    if (!send(body.substr(offset, n))) return false;
    offset += n;
  }
  if (!reply.stall_after) return true;
  // Silent until the client hangs up (its socket turns readable) or the test ends.
  while (!is_stopping()) {
    pollfd client{fd, POLLIN, 0};
    if (::poll(&client, 1, 0) != 0) return false;
    pause(std::chrono::milliseconds(50));
  }
  return false;
}

HttpsTestServer::HttpsTestServer() : impl_(std::make_unique<Impl>()) {
  impl_->own_ca.emplace();
  impl_->start(*impl_->own_ca);
}

HttpsTestServer::HttpsTestServer(const TestCa& ca) : impl_(std::make_unique<Impl>()) {
  impl_->start(ca);
}

HttpsTestServer::~HttpsTestServer() {
  impl_->stop();
}

std::uint16_t HttpsTestServer::port() const {
  return impl_->port;
}

std::string HttpsTestServer::url(std::string_view path) const {
  return local_url(impl_->port, path);
}

const std::string& HttpsTestServer::root_pem() const {
  return impl_->root;
}

const std::string& HttpsTestServer::certificate_pem() const {
  return impl_->leaf_pem;
}

void HttpsTestServer::serve(const std::string& path, std::string bytes) {
  reply(path, Reply{.body = std::move(bytes)});
}

void HttpsTestServer::serve_all(const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) serve(path, bytes);
}

void HttpsTestServer::reply(const std::string& path, Reply answer) {
  handle(path, [answer = std::move(answer)](const SeenRequest&) { return answer; });
}

void HttpsTestServer::handle(const std::string& path, ReplyFn fn) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(fn);
}

void HttpsTestServer::remove(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.erase(path);
}

void HttpsTestServer::set_delay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->delays[path] = delay;
}

std::size_t HttpsTestServer::request_count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::size_t HttpsTestServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connection_count;
}

std::vector<SeenRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

struct SilentListener::Impl {
  UniqueFd listen_fd;
  Pipe wake;
  std::uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<UniqueFd> connections;

  void run() {
    for (;;) {
      pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {wake.read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      UniqueFd fd(tolvane::testing::cloexec_accept(listen_fd.get()));
      if (fd.valid()) {
        std::lock_guard lock(mutex);
        connections.push_back(std::move(fd));
      }
    }
  }
};

SilentListener::SilentListener() : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd = listen_loopback(64, impl_->port);
  if (!impl_->listen_fd.valid() || make_pipe(impl_->wake) != 0) {
    throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

SilentListener::~SilentListener() {
  (void)write_all(impl_->wake.write.get(), std::string_view("\0", 1));
  impl_->thread.join();
}

std::uint16_t SilentListener::port() const {
  return impl_->port;
}

std::string SilentListener::url(std::string_view path) const {
  return local_url(impl_->port, path);
}

std::size_t SilentListener::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

}  // namespace tolvane::testing
