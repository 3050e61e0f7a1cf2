#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"

namespace tolvane {

struct RootCertificates;

// Bytes written so far and the expected total; called on the downloading thread.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Documents fetched one after another by one thread; connections a session opens stay open for
// its next requests. A session lives no longer than the fetcher that opened it.
class DocumentSession {
 public:
  virtual ~DocumentSession() = default;
  [[nodiscard]] virtual Result<std::string> fetch_document(const std::string& url,
                                                           std::uint64_t max_bytes) = 0;
};

// The program's only road to the network. Every byte it returns is still untrusted.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  [[nodiscard]] virtual Result<std::string> fetch_document(const std::string& url,
                                                           std::uint64_t max_bytes) const = 0;
  // A fetcher that keeps no connections answers each of the session's requests on its own.
  [[nodiscard]] virtual std::unique_ptr<DocumentSession> open_session() const;
  [[nodiscard]] virtual Result<void> download_to_file(const std::string& url,
                                                      const std::filesystem::path& destination,
                                                      std::uint64_t max_bytes,
                                                      const ProgressFn& progress) const = 0;
};

struct FetcherOptions {
  // Establishing the TCP connection, all of the host's addresses together; the TLS handshake
  // that follows falls under the request's deadline alone.
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds document_deadline{20'000};
  std::chrono::milliseconds download_deadline{10'800'000};
  // PEM roots trusted besides the built-in public ones (a private store, a test CA).
  std::string extra_roots_pem;
  // The clock that spaces a download's progress reports; tests pass their own.
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };
};

class HttpsFetcher final : public Fetcher {
 public:
  explicit HttpsFetcher(FetcherOptions options = {});
  [[nodiscard]] Result<std::string> fetch_document(const std::string& url,
                                                   std::uint64_t max_bytes) const override;
  [[nodiscard]] std::unique_ptr<DocumentSession> open_session() const override;
  [[nodiscard]] Result<void> download_to_file(const std::string& url,
                                              const std::filesystem::path& destination,
                                              std::uint64_t max_bytes,
                                              const ProgressFn& progress) const override;

 private:
  FetcherOptions options_;
  // The trusted roots, parsed once (parsing the public set costs far more than a handshake).
  // Each handshake reads them as a list no one writes to; the TLS library writes to any
  // certificate store it verifies with, so none is shared.
  std::shared_ptr<const RootCertificates> roots_;
};

// Readies OpenSSL and libcurl for the whole process. Call first thing in main, while the
// program has one thread: OpenSSL then reads no configuration file and libcurl opens no TLS
// key log file, whatever the environment says. Requests ready the libraries too (for
// programs and tests that did not call this), and never log a TLS secret either way.
void prepare_network_for_process();

}  // namespace tolvane
