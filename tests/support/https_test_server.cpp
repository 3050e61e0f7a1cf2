#include "https_test_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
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

#include "openssl_owners.h"
#include "platform/unique_fd.h"

namespace tolvane::testing {

namespace {

// The HTTP library listens with a backlog of 5, so a burst of parallel connections (one per
// tool) loses SYNs and waits a full second for their retransmission. Listening again on the
// bound socket raises the backlog; the library's socket is found by its port.
void widen_backlog(std::uint16_t port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    int listening = 0;
    socklen_t flag_length = sizeof(listening);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 ||
        listening == 0) {
      continue;
    }
    ::listen(fd, SOMAXCONN);
  }
}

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

// The server library adds these to the request's headers; the client never sent them.
bool added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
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

struct HttpsTestServer::Impl {
  std::optional<TestCa> own_ca;
  std::string root;
  CertPtr cert;
  KeyPtr key;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, ReplyFn> routes;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::map<std::string, std::size_t> counts;
  std::vector<SeenRequest> seen;

  void start(const TestCa& ca);
  void stop();
  void answer(const httplib::Request& request, httplib::Response& response);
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
  cert.reset(PEM_read_bio_X509(pem_bio(leaf.cert_pem).get(), nullptr, nullptr, nullptr));
  key.reset(PEM_read_bio_PrivateKey(pem_bio(leaf.key_pem).get(), nullptr, nullptr, nullptr));
  if (!cert || !key) throw std::runtime_error("test server: cannot load its certificate");

  server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!server->is_valid()) throw std::runtime_error("test server: TLS setup failed");
  // Stalled and delayed answers each hold a worker until the server stops.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server->set_keep_alive_timeout(1);
  // Headers and body go out as separate writes; without this each answer waits for the
  // client's delayed acknowledgement.
  server->set_tcp_nodelay(true);
  server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    answer(request, response);
  });
  const int bound = server->bind_to_any_port("127.0.0.1");
  if (bound <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  port = static_cast<std::uint16_t>(bound);
  widen_backlog(port);
  thread = std::thread([this] { server->listen_after_bind(); });
  for (int i = 0; i < 5000 && !server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server->is_running()) {
    stop();
    throw std::runtime_error("test server: did not start");
  }
}

void HttpsTestServer::Impl::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (server) server->stop();
  if (thread.joinable()) thread.join();
}

bool HttpsTestServer::Impl::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, duration, [this] { return stopping; });
}

void HttpsTestServer::Impl::answer(const httplib::Request& request, httplib::Response& response) {
  SeenRequest seen_request{request.method, request.path, {}};
  for (const auto& [name, value] : request.headers) {
    if (!added_by_server(name)) seen_request.headers.emplace(name, value);
  }
  ReplyFn fn;
  std::chrono::milliseconds path_delay{0};
  {
    std::lock_guard lock(mutex);
    ++counts[request.path];
    seen.push_back(seen_request);
    if (const auto it = routes.find(request.path); it != routes.end()) fn = it->second;
    if (const auto it = delays.find(request.path); it != delays.end()) path_delay = it->second;
  }
  const Reply reply = fn ? fn(seen_request) : Reply{.status = 404, .body = "Not found"};
  if (!pause(path_delay + reply.delay)) return;

  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (!reply.stall_after && reply.chunk_size == 0) {
    response.set_content(reply.body, reply.content_type);
    return;
  }

  auto body = std::make_shared<const std::string>(reply.body);
  const std::size_t stall_at = reply.stall_after.value_or(body->size());
  const std::size_t piece = reply.chunk_size > 0 ? reply.chunk_size : 64 * 1024;
  const auto gap = reply.chunk_delay;
  response.set_content_provider(
      body->size(), reply.content_type,
      [this, body, stall_at, piece, gap](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
        if (offset >= stall_at) {
          // Silent until the client hangs up or the test ends.
          while (!is_stopping() && sink.is_writable()) pause(std::chrono::milliseconds(50));
          return false;
        }
        if (offset > 0 && gap.count() > 0 && !pause(gap)) return false;
        const std::size_t n = std::min({length, piece, stall_at - offset});
        return sink.write(body->data() + offset, n);
      });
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
      UniqueFd fd(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd.valid()) {
        std::lock_guard lock(mutex);
        connections.push_back(std::move(fd));
      }
    }
  }
};

SilentListener::SilentListener() : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int listen_fd = impl_->listen_fd.get();
  if (listen_fd < 0 ||
      ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 64) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      make_pipe(impl_->wake) != 0) {
    throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
  }
  impl_->port = ntohs(address.sin_port);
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
