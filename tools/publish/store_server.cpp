/*
 * Serves a store folder over HTTPS on the loopback address, with a certificate that
 * ensure_tls_files makes or reuses. Each GET path goes through resolve, which refuses empty or
 * dotted components and anything but a regular file inside the canonical root. The file is then
 * streamed in chunks by a content provider that owns its open stream. SIGINT and SIGTERM are
 * blocked before any other thread starts, so one waiter thread can take them with sigwait and stop
 * the server; serve_store returns only after listening ends and that thread is joined.
 */
#include "store_server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "files.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

namespace {

// The file a request names, or nothing: every component must be an ordinary name, and the
// resolved file must lie inside the store.
std::optional<fs::path> resolve(const fs::path& root, const std::string& request_path) {
  // Splitting starts after the leading slash; "/" or "/a//b" yields an empty component and is
  // refused.
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  fs::path file = root;
  std::size_t start = 1;
  // For "/keys/a.json" the parts are "keys" then "a.json"; the last pass sets start to size()+1,
  // which ends the loop.
  while (start <= request_path.size()) {
    const auto end = std::min(request_path.find('/', start), request_path.size());
    const std::string part = request_path.substr(start, end - start);
    if (part.empty() || part.front() == '.' || part.find('\0') != std::string::npos ||
        part.find('\\') != std::string::npos) {
      return std::nullopt;
    }
    file /= part;
    start = end + 1;
  }
  std::error_code ec;
  // Canonicalising resolves symbolic links and fails for paths that do not exist, so a link
  // leading out of the store is caught by the prefix test below.
  const fs::path real = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  const auto [root_end, real_it] =
      std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  // Every component of root must prefix the real path and at least one more must follow, so the
  // root folder itself never matches.
  if (root_end != root.end() || real_it == real.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string content_type(const fs::path& file) {
  const auto ext = file.extension();
  if (ext == ".json") return "application/json";
  if (ext == ".pem") return "application/x-pem-file";
  return "application/octet-stream";
}

}  // namespace

Result<void> serve_store(const fs::path& store_dir, std::uint16_t port,
                         const std::function<void(const std::string&, const TlsFiles&)>& on_ready) {
  std::error_code ec;
  const fs::path root = fs::canonical(store_dir, ec);
  if (ec || !fs::is_directory(root, ec)) {
    return fail("The store folder " + quote_path(store_dir) + " does not exist.");
  }
  auto tls = ensure_tls_files(root);
  if (!tls) return fail(tls.error());

  // Signals go to one waiting thread, which stops the server from outside any handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked here, before the server and waiter threads start, so they inherit the mask and the
  // signals wait for sigwait instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::SSLServer server(tls->cert_pem.c_str(), tls->key_pem.c_str());
  if (!server.is_valid()) return fail("The store's TLS certificate could not be loaded.");
  server.Get(R"(/.*)", [&root](const httplib::Request& request, httplib::Response& response) {
    const auto file = resolve(root, request.path);
    if (!file) {
      response.status = 404;
      response.set_content("Not found\n", "text/plain");
      return;
    }
    std::error_code size_error;
    const auto size = fs::file_size(*file, size_error);
    // Shared so the provider lambda keeps the stream open after this handler returns.
    auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
    if (size_error || !*in) {
      response.status = 404;
      response.set_content("Not found\n", "text/plain");
      return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(size), content_type(*file),
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // At most 64 KiB per call, whatever length is asked; a read that yields nothing returns
          // false and stops the transfer.
          std::vector<char> buffer(std::min<std::size_t>(length, 1 << 16));
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          const auto got = in->gcount();
          if (got <= 0) return false;
          return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
  });
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(),
                 response.status);
  });

  int bound = port;
  if (port == 0) {
    // Gives the chosen port, or a negative value on failure, which the check below reports.
    bound = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0) {
    return fail("Could not listen on 127.0.0.1:" + std::to_string(port) +
                "; is another server using that port?");
  }
  std::thread waiter([&server, &stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });
  on_ready("https://127.0.0.1:" + std::to_string(bound), *tls);
  const bool served = server.listen_after_bind();
  // A failed listen means no signal will come, so SIGTERM is sent to the waiter itself to end its
  // sigwait before the join.
  if (!served) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!served) return fail("The store server stopped unexpectedly.");
  return {};
}

}  // namespace tolvane::publish
