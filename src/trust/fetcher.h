#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stamp.h"
#include "platform/result.h"

namespace tolvane {

struct RootCertificates;

// Bytes written so far and the expected total; called on the downloading thread.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Each piece of a download's body once it is in the file, in order; called on the downloading
// thread, so a caller can take the file's measure as it is written instead of reading it back.
using WrittenFn = std::function<void(std::string_view bytes)>;

// One document of a batch, as it is answered: its place in the batch's list and its body or
// error text. Called on the thread that asked for the batch.
using DocumentFn = std::function<void(std::size_t index, Result<std::string> body)>;

// The program's only road to the network. Every byte it returns is still untrusted.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  [[nodiscard]] virtual Result<std::string> fetch_document(const std::string& url,
                                                           std::uint64_t max_bytes) const = 0;
  // Fetches every document of urls as fetch_document would and answers each through answer,
  // in any order, before it returns. A fetcher that can keeps many in flight at once; this one
  // asks for them one after another.
  virtual void fetch_documents(const std::vector<std::string>& urls, std::uint64_t max_bytes,
                               const DocumentFn& answer) const;
  // Answers the file as the download closed it, so a later reader can tell whether it is still
  // the file the written bytes went to.
  [[nodiscard]] virtual Result<FileStamp> download_to_file(const std::string& url,
                                                           const std::filesystem::path& destination,
                                                           std::uint64_t max_bytes,
                                                           const ProgressFn& progress,
                                                           const WrittenFn& written = {}) const = 0;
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
  // Over one set of kept connections, many requests in flight: a slow store costs about its
  // slowest answer, not a multiple of it. It starts with one request and adds more while the
  // answers wait on the server, within documents_at_once of the open-file limit; HTTP/2
  // requests share a connection where the store offers it.
  void fetch_documents(const std::vector<std::string>& urls, std::uint64_t max_bytes,
                       const DocumentFn& answer) const override;
  [[nodiscard]] Result<FileStamp> download_to_file(const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   std::uint64_t max_bytes,
                                                   const ProgressFn& progress,
                                                   const WrittenFn& written = {}) const override;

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
