#include "trust/fetcher.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/address_rule.h"
#include "platform/open_file_limit.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "trust/embedded_roots.h"
#include "trust/fetch_pace.h"
#include "trust/sentences.h"
#include "trust/tls_roots.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUnreachable =
    "Could not reach the server. Check the internet connection and try again.";
constexpr const char* kInterrupted = "The download was interrupted.";

constexpr long kDownloadChunk = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// Where each TLS context keeps its channel's Link; -1 until the libraries are ready.
int link_index = -1;

bool curl_ready() {
  // Once per process, whichever thread comes first; never undone while threads may fetch.
  static const bool ready = [] {
    // The first call into OpenSSL decides for the whole process that no configuration file
    // (OPENSSL_CONF or the system's) is read: it could change ciphers and protocols.
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return false;
    link_index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (link_index < 0) return false;
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return ready;
}

// What one request learned, filled in by libcurl's callbacks on the calling thread.
struct Exchange {
  // This computer ran short (no descriptor, memory or thread) or libcurl could not be set up:
  // nothing says the server is out of reach.
  bool local_failure = false;
  // The TLS handshake began or a kept connection was taken up: the TCP connection stands.
  bool tcp_connected = false;
  bool answered = false;  // a final status line and its headers arrived
  long status = 0;
  // Called once a 200 answer's headers are complete; false aborts the transfer.
  bool (*on_ok)(void* context) = nullptr;
  // Called for each piece of a 200 answer's body; false aborts the transfer.
  bool (*on_body)(void* context, const char* data, std::size_t size) = nullptr;
  void* context = nullptr;
};

// What libcurl's callbacks reach, for as long as the channel's connections live: a connection
// kept for later requests must never point at a request that has ended.
struct Link {
  CURL* easy = nullptr;
  std::shared_ptr<const RootCertificates> roots;
  Exchange* current = nullptr;  // the request under way, if any
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const auto& link = *static_cast<Link*>(user);
  if (link.current == nullptr) return 0;
  auto& exchange = *link.current;
  const std::size_t length = size * count;
  // Trailers after a chunked body come through here too; the answer was settled before.
  if (exchange.answered) return length;
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;

  long code = 0;
  curl_easy_getinfo(link.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return length;  // an interim answer; the final one follows
  exchange.answered = true;
  exchange.status = code;
  // Nothing of a non-200 body is read.
  if (code != 200) return 0;
  if (exchange.on_ok && !exchange.on_ok(exchange.context)) return 0;
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  const auto& link = *static_cast<Link*>(user);
  if (link.current == nullptr) return 0;
  auto& exchange = *link.current;
  const std::size_t length = size * count;
  if (!exchange.answered || exchange.status != 200) return 0;
  return exchange.on_body(exchange.context, data, length) ? length : 0;
}

long clamp_ms(std::chrono::milliseconds ms) {
  // libcurl reads 0 as "no limit"; a deadline always limits.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(ms.count(), 1));
}

// The handshake begins once the TCP connection stands; from then on only the deadline counts.
void note_handshake(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  const auto* link = static_cast<Link*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), link_index));
  if (link != nullptr && link->current != nullptr) link->current->tcp_connected = true;
}

// Called once the request has a connection, a new or a kept one, just before it is sent.
int note_connection(void* user, char*, char*, int, int) {
  const auto& link = *static_cast<Link*>(user);
  if (link.current != nullptr) link.current->tcp_connected = true;
  return CURL_PREREQFUNC_OK;
}

// Sets the connection's TLS context up: the fetcher's roots are the only anchors, and whatever
// libcurl put in the context's own store is dropped.
CURLcode use_roots(CURL*, void* ssl_ctx, void* user) {
  auto& link = *static_cast<Link*>(user);
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  if (!link.roots || SSL_CTX_set_ex_data(context, link_index, &link) != 1 ||
      !trust_only(context, *link.roots)) {
    if (link.current != nullptr) link.current->local_failure = true;
    return CURLE_OUT_OF_MEMORY;
  }
  SSL_CTX_set_info_callback(context, note_handshake);
  // libcurl logs the TLS secrets to the file SSLKEYLOGFILE names; no secret leaves here.
  SSL_CTX_set_keylog_callback(context, nullptr);
  return CURLE_OK;
}

bool is_local_shortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// libcurl's own socket call, except that running out of descriptors is told apart from an
// unreachable server, and the socket is not inherited by programs started meanwhile.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  const auto& link = *static_cast<Link*>(user);
  const int fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd < 0) {
    if (is_local_shortage(errno) && link.current != nullptr) link.current->local_failure = true;
    return CURL_SOCKET_BAD;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// Runs the transfer to its end. libcurl's connect timeout would also cover the TLS handshake,
// so the TCP connection's own limit is kept here and libcurl's runs to the deadline.
CURLcode run_transfer(CURLM* multi, CURL* easy, std::chrono::milliseconds connect_timeout,
                      Exchange& exchange) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    exchange.local_failure = true;
    return CURLE_OUT_OF_MEMORY;
  }
  const auto connect_by = std::chrono::steady_clock::now() + connect_timeout;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      exchange.local_failure = true;
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    auto wait = std::chrono::milliseconds(1000);
    if (!exchange.tcp_connected) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          connect_by - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      wait = std::min(wait, left);
    }
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
      exchange.local_failure = true;
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

// One libcurl easy handle with everything every request through it shares; only the address,
// the limits and what is done with the answer change from one request to the next. Its Link must
// outlive the multi handle that keeps its connections: they point at it.
class Transfer {
 public:
  explicit Transfer(std::shared_ptr<const RootCertificates> roots);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_.get(); }
  // Sets the next request up and ties the callbacks to exchange. Not CURLE_OK: nothing was sent,
  // and the failure is this computer's.
  CURLcode begin(const std::string& url, std::chrono::milliseconds deadline, long buffer_size,
                 Exchange& exchange);
  // Unties the callbacks once the request ended with result; shortages libcurl reports in its
  // own words count as this computer's.
  void end(CURLcode result, Exchange& exchange);

 private:
  Link link_;
  EasyHandle easy_;
  HeaderList headers_;
  // libcurl's words when it could not start its name-lookup thread; it answers with the code
  // of a failed lookup.
  char error_text_[CURL_ERROR_SIZE] = {};
  bool ready_ = false;
};

Transfer::Transfer(std::shared_ptr<const RootCertificates> roots) {
  link_.roots = std::move(roots);
  if (!curl_ready()) return;
  easy_.reset(curl_easy_init());
  headers_.reset(curl_slist_append(nullptr, "Accept: application/json, application/octet-stream"));
  if (!easy_ || !headers_) return;
  link_.easy = easy_.get();

  CURL* e = easy_.get();
  void* link = &link_;
  const CURLcode setup[] = {
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"),
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L),
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get()),
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L),
      // The program reads no environment: an empty proxy keeps libcurl off https_proxy & co.
      curl_easy_setopt(e, CURLOPT_PROXY, ""),
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      // Only the carried roots are anchors: a trusted certificate that is not a root (a
      // server's own, an intermediate) does not end a chain.
      curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN)),
      // Only the roots carried by the program: no system bundle, no system folder.
      curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr)),
      curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr)),
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, use_roots),
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, link),
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket),
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, link),
      curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, note_connection),
      curl_easy_setopt(e, CURLOPT_PREREQDATA, link),
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text_),
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header),
      curl_easy_setopt(e, CURLOPT_HEADERDATA, link),
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write),
      curl_easy_setopt(e, CURLOPT_WRITEDATA, link),
      // Where the store speaks HTTP/2, requests made at once wait for the first connection
      // and share it rather than each opening one.
      curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L),
  };
  ready_ = std::ranges::all_of(setup, [](CURLcode code) { return code == CURLE_OK; });
}

CURLcode Transfer::begin(const std::string& url, std::chrono::milliseconds deadline,
                         long buffer_size, Exchange& exchange) {
  // Whatever fails before the transfer starts is this computer's, not the network's.
  exchange.local_failure = true;
  if (!ready_) return CURLE_FAILED_INIT;
  CURL* e = easy_.get();
  const CURLcode setup[] = {
      curl_easy_setopt(e, CURLOPT_URL, url.c_str()),
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(deadline)),
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, clamp_ms(deadline)),
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer_size),
  };
  for (const CURLcode code : setup) {
    if (code != CURLE_OK) return code;
  }
  exchange.local_failure = false;
  error_text_[0] = '\0';
  link_.current = &exchange;
  return CURLE_OK;
}

void Transfer::end(CURLcode result, Exchange& exchange) {
  link_.current = nullptr;
  if (result == CURLE_OUT_OF_MEMORY ||
      (result == CURLE_COULDNT_RESOLVE_HOST &&
       std::strstr(error_text_, "thread failed to start") != nullptr)) {
    exchange.local_failure = true;
  }
}

// One transfer and the connections it keeps open between its requests, which run one after
// another.
class Channel {
 public:
  explicit Channel(std::shared_ptr<const RootCertificates> roots)
      : transfer_(std::move(roots)), multi_(curl_multi_init()) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    // The kept connections close first; closing may still call back into the transfer.
    multi_.reset();
  }

  // Sends the GET and runs the transfer to its end; the answer's fate is in exchange.
  CURLcode perform(const std::string& url, std::chrono::milliseconds connect_timeout,
                   std::chrono::milliseconds deadline, long buffer_size, Exchange& exchange) {
    if (!multi_) {
      exchange.local_failure = true;
      return CURLE_FAILED_INIT;
    }
    if (const CURLcode code = transfer_.begin(url, deadline, buffer_size, exchange);
        code != CURLE_OK) {
      return code;
    }
    const CURLcode result = run_transfer(multi_.get(), transfer_.easy(), connect_timeout, exchange);
    transfer_.end(result, exchange);
    return result;
  }

 private:
  Transfer transfer_;
  // Holds the kept connections; it goes first, while everything they point to still stands.
  MultiHandle multi_;
};

// The answer's status as the person reads it, or nothing when a 200 answer came.
std::optional<std::string> answer_failure(const Exchange& exchange) {
  if (!exchange.answered) return exchange.local_failure ? kInternalError : kUnreachable;
  if (exchange.status != 200) {
    return "The server answered HTTP " + std::to_string(exchange.status) + ".";
  }
  return std::nullopt;
}

struct DocumentBody {
  std::uint64_t max_bytes = 0;
  std::string bytes;
  bool over_limit = false;
};

bool append_document(void* context, const char* data, std::size_t size) {
  auto& body = *static_cast<DocumentBody*>(context);
  // Keep at most one byte past the limit: enough to know it was passed.
  const std::uint64_t room = body.max_bytes + 1 - body.bytes.size();
  body.bytes.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(size, room)));
  if (body.bytes.size() > body.max_bytes) {
    body.over_limit = true;
    return false;
  }
  return true;
}

struct DownloadBody {
  const std::filesystem::path* destination = nullptr;
  std::uint64_t max_bytes = 0;
  const ProgressFn* progress = nullptr;
  const WrittenFn* written = nullptr;
  const std::function<std::chrono::steady_clock::time_point()>* clock = nullptr;
  UniqueFd file;
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point last_progress;
  bool over_limit = false;
  std::optional<std::string> local_error;  // the file could not be created or written
  bool progress_failed = false;
};

bool create_destination(void* context) {
  auto& body = *static_cast<DownloadBody*>(context);
  body.file.reset(
      ::open(body.destination->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!body.file.valid()) {
    body.local_error = system_error_text(errno);
    return false;
  }
  body.last_progress = (*body.clock)();
  return true;
}

bool report(DownloadBody& body) {
  if (!*body.progress) return true;
  try {
    (*body.progress)(body.total, body.max_bytes);
    return true;
  } catch (...) {
    // An exception must not unwind through libcurl; the download stops instead.
    body.progress_failed = true;
    return false;
  }
}

bool write_chunk(void* context, const char* data, std::size_t size) {
  auto& body = *static_cast<DownloadBody*>(context);
  body.total += size;
  if (body.total > body.max_bytes) {
    body.over_limit = true;
    return false;
  }
  const std::string_view bytes(data, size);
  if (const int error = write_all(body.file.get(), bytes); error != 0) {
    body.local_error = system_error_text(error);
    return false;
  }
  if (*body.written) {
    try {
      (*body.written)(bytes);
    } catch (...) {
      // An exception must not unwind through libcurl; the download stops instead.
      body.progress_failed = true;
      return false;
    }
  }
  const auto now = (*body.clock)();
  if (now - body.last_progress >= kProgressInterval) {
    body.last_progress = now;
    return report(body);
  }
  return true;
}

// The public roots, the build's extra root and the fetcher's own, once each.
std::shared_ptr<const RootCertificates> trusted_roots(const FetcherOptions& options) {
  return read_root_certificates(
      {public_roots_pem(), extra_root_pem(), std::string_view(options.extra_roots_pem)});
}

// What the person reads of a document request that ended with code.
Result<std::string> document_answer(const Exchange& exchange, DocumentBody& body, CURLcode code) {
  if (auto failure = answer_failure(exchange)) return fail(*failure);
  if (body.over_limit) return fail(kDocumentTooLarge);
  if (code != CURLE_OK) return fail(kInterrupted);
  return std::move(body.bytes);
}

Result<std::string> fetch_document_over(Channel& channel, const FetcherOptions& options,
                                        const std::string& url, std::uint64_t max_bytes) {
  if (auto plain = is_plain_https_address(url); !plain) return fail(plain.error());

  DocumentBody body;
  body.max_bytes = max_bytes;
  Exchange exchange;
  exchange.on_body = append_document;
  exchange.context = &body;
  const CURLcode code = channel.perform(url, options.connect_timeout, options.document_deadline,
                                        CURL_MAX_WRITE_SIZE, exchange);
  return document_answer(exchange, body, code);
}

// Many documents in flight at once over one multi handle, which keeps the connections for the
// next ones; all on the calling thread. Starts with one request and adds more each tick while
// the answers wait on the server, once a first request has a connection or an end, or a
// moment has passed (so the store's address is looked up once, not by every request at once).
class DocumentBatch {
 public:
  DocumentBatch(const FetcherOptions& options, std::shared_ptr<const RootCertificates> roots)
      : options_(options), roots_(std::move(roots)), multi_(curl_multi_init()) {}
  DocumentBatch(const DocumentBatch&) = delete;
  DocumentBatch& operator=(const DocumentBatch&) = delete;
  ~DocumentBatch() {
    for (auto& [easy, request] : in_flight_) curl_multi_remove_handle(multi_.get(), easy);
    // The kept connections close first; closing may still call back into the transfers.
    multi_.reset();
  }

  void run(const std::vector<std::string>& urls, std::uint64_t max_bytes, const DocumentFn& answer);

 private:
  struct Request {
    std::size_t index = 0;
    Transfer* transfer = nullptr;
    DocumentBody body;
    Exchange exchange;
    Clock::time_point connect_by;
  };

  void start(std::size_t index);
  void finish(CURL* easy, CURLcode code);
  void fail_all_in_flight();
  Transfer* idle_transfer();

  static constexpr auto kTick = std::chrono::milliseconds(5);
  static constexpr auto kFirstAlone = std::chrono::milliseconds(100);

  const FetcherOptions& options_;
  std::shared_ptr<const RootCertificates> roots_;
  const std::vector<std::string>* urls_ = nullptr;
  std::uint64_t max_bytes_ = 0;
  const DocumentFn* answer_ = nullptr;
  std::deque<std::size_t> waiting_;
  std::size_t most_ = 1;
  std::size_t allowed_ = 1;  // in flight at most for now
  std::size_t answered_in_tick_ = 0;
  bool connected_ = false;
  // The transfers outlive the multi handle: the connections it keeps point at them.
  std::vector<std::unique_ptr<Transfer>> transfers_;
  std::vector<Transfer*> idle_;
  std::map<CURL*, std::unique_ptr<Request>> in_flight_;
  MultiHandle multi_;
};

Transfer* DocumentBatch::idle_transfer() {
  if (!idle_.empty()) {
    Transfer* transfer = idle_.back();
    idle_.pop_back();
    return transfer;
  }
  transfers_.push_back(std::make_unique<Transfer>(roots_));
  return transfers_.back().get();
}

void DocumentBatch::start(std::size_t index) {
  const std::string& url = (*urls_)[index];
  if (auto plain = is_plain_https_address(url); !plain) {
    (*answer_)(index, fail(plain.error()));
    return;
  }
  auto request = std::make_unique<Request>();
  request->index = index;
  request->transfer = idle_transfer();
  request->body.max_bytes = max_bytes_;
  request->exchange.on_body = append_document;
  request->exchange.context = &request->body;
  Transfer& transfer = *request->transfer;
  CURLcode code =
      transfer.begin(url, options_.document_deadline, CURL_MAX_WRITE_SIZE, request->exchange);
  if (code == CURLE_OK && curl_multi_add_handle(multi_.get(), transfer.easy()) != CURLM_OK) {
    request->exchange.local_failure = true;
    code = CURLE_OUT_OF_MEMORY;
  }
  if (code != CURLE_OK) {
    transfer.end(code, request->exchange);
    idle_.push_back(&transfer);
    (*answer_)(index, document_answer(request->exchange, request->body, code));
    return;
  }
  request->connect_by = Clock::now() + options_.connect_timeout;
  in_flight_.emplace(transfer.easy(), std::move(request));
}

void DocumentBatch::finish(CURL* easy, CURLcode code) {
  const auto found = in_flight_.find(easy);
  if (found == in_flight_.end()) return;
  std::unique_ptr<Request> request = std::move(found->second);
  in_flight_.erase(found);
  curl_multi_remove_handle(multi_.get(), easy);
  request->transfer->end(code, request->exchange);
  idle_.push_back(request->transfer);
  ++answered_in_tick_;
  connected_ = true;
  const Exchange& exchange = request->exchange;
  // Short of descriptors while other requests still hold theirs: this one waits for them, and
  // the batch asks for no more at once than it has now.
  if (exchange.local_failure && !exchange.answered && !in_flight_.empty()) {
    waiting_.push_front(request->index);
    most_ = allowed_ = in_flight_.size();
    return;
  }
  (*answer_)(request->index, document_answer(exchange, request->body, code));
}

void DocumentBatch::fail_all_in_flight() {
  std::vector<CURL*> handles;
  for (auto& [easy, request] : in_flight_) {
    request->exchange.local_failure = true;
    handles.push_back(easy);
  }
  for (CURL* easy : handles) finish(easy, CURLE_OUT_OF_MEMORY);
}

void DocumentBatch::run(const std::vector<std::string>& urls, std::uint64_t max_bytes,
                        const DocumentFn& answer) {
  urls_ = &urls;
  max_bytes_ = max_bytes;
  answer_ = &answer;
  for (std::size_t index = 0; index < urls.size(); ++index) waiting_.push_back(index);
  most_ = documents_at_once(urls.size(), open_file_limit());
  if (!multi_) {
    // Nothing can be in flight: each document fails as a request that could not start.
    for (const std::size_t index : waiting_) {
      DocumentBody body;
      Exchange exchange;
      exchange.local_failure = true;
      answer(index, document_answer(exchange, body, CURLE_FAILED_INIT));
    }
    return;
  }
  const auto alone_until = Clock::now() + kFirstAlone;
  auto next_tick = Clock::now() + kTick;
  while (!waiting_.empty() || !in_flight_.empty()) {
    while (!waiting_.empty() && in_flight_.size() < allowed_) {
      const std::size_t index = waiting_.front();
      waiting_.pop_front();
      start(index);
    }
    if (in_flight_.empty()) continue;

    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
      fail_all_in_flight();
      continue;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
    // libcurl's connect timeout would also cover the TLS handshake, so the TCP connection's
    // own limit is kept here and libcurl's runs to the deadline.
    const auto now = Clock::now();
    auto wake = now + std::chrono::milliseconds(1000);
    std::vector<CURL*> unconnected;
    for (auto& [easy, request] : in_flight_) {
      if (request->exchange.tcp_connected) {
        connected_ = true;
        continue;
      }
      if (now >= request->connect_by) {
        unconnected.push_back(easy);
      } else {
        wake = std::min(wake, request->connect_by);
      }
    }
    for (CURL* easy : unconnected) finish(easy, CURLE_OPERATION_TIMEDOUT);

    if (now >= next_tick) {
      if (connected_ || now >= alone_until) {
        allowed_ = std::max(allowed_,
                            in_flight_.size() + documents_to_add(in_flight_.size(), waiting_.size(),
                                                                 most_, answered_in_tick_));
      }
      answered_in_tick_ = 0;
      next_tick = now + kTick;
    }
    if (!waiting_.empty()) wake = std::min(wake, next_tick);
    if (!waiting_.empty() && in_flight_.size() < allowed_) continue;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
    if (curl_multi_poll(multi_.get(), nullptr, 0,
                        static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000)),
                        nullptr) != CURLM_OK) {
      fail_all_in_flight();
    }
  }
}

}  // namespace

void Fetcher::fetch_documents(const std::vector<std::string>& urls, std::uint64_t max_bytes,
                              const DocumentFn& answer) const {
  for (std::size_t index = 0; index < urls.size(); ++index) {
    Result<std::string> body = fail(kInternalError);
    try {
      body = fetch_document(urls[index], max_bytes);
    } catch (...) {
      // A fault in one fetch belongs to its document alone.
    }
    answer(index, std::move(body));
  }
}

void prepare_network_for_process() {
  // libcurl opens the key log file as it starts; without the name it never does.
  ::unsetenv("SSLKEYLOGFILE");
  (void)curl_ready();
}

HttpsFetcher::HttpsFetcher(FetcherOptions options)
    : options_(std::move(options)), roots_(trusted_roots(options_)) {}

Result<std::string> HttpsFetcher::fetch_document(const std::string& url,
                                                 std::uint64_t max_bytes) const {
  Channel channel(roots_);
  return fetch_document_over(channel, options_, url, max_bytes);
}

void HttpsFetcher::fetch_documents(const std::vector<std::string>& urls, std::uint64_t max_bytes,
                                   const DocumentFn& answer) const {
  DocumentBatch batch(options_, roots_);
  batch.run(urls, max_bytes, answer);
}

Result<FileStamp> HttpsFetcher::download_to_file(const std::string& url,
                                                 const std::filesystem::path& destination,
                                                 std::uint64_t max_bytes,
                                                 const ProgressFn& progress,
                                                 const WrittenFn& written) const {
  if (auto plain = is_plain_https_address(url); !plain) return fail(plain.error());

  DownloadBody body;
  body.destination = &destination;
  body.max_bytes = max_bytes;
  body.progress = &progress;
  body.written = &written;
  body.clock = &options_.clock;
  Exchange exchange;
  exchange.on_ok = create_destination;
  exchange.on_body = write_chunk;
  exchange.context = &body;
  Channel channel(roots_);
  const CURLcode code = channel.perform(url, options_.connect_timeout, options_.download_deadline,
                                        kDownloadChunk, exchange);

  if (auto failure = answer_failure(exchange)) return fail(*failure);
  if (body.local_error && !body.file.valid()) return fail(*body.local_error);  // not created
  if (body.over_limit) {
    body.file.close();
    std::error_code ignored;  // the refusal stands whether or not the partial file goes
    std::filesystem::remove(destination, ignored);
    return fail(kDownloadTooLarge);
  }
  if (body.local_error) return fail(*body.local_error);
  if (code != CURLE_OK || body.progress_failed) return fail(kInterrupted);

  if (!report(body)) return fail(kInterrupted);
  const auto stamp = file_stamp(body.file.get());
  if (const int error = body.file.close(); error != 0) return fail(system_error_text(error));
  if (!stamp) return fail(system_error_text(stamp.error()));
  return *stamp;
}

}  // namespace tolvane
