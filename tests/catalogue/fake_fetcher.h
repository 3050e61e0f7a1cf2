#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trust/fetcher.h"
#include "trust/store_config.h"

namespace tolvane::testing {

// Answers documents from memory and records which thread asked for what.
class FakeFetcher final : public Fetcher {
 public:
  using Answer = std::function<Result<std::string>()>;

  void serve(const std::string& url, std::string body) {
    answers_[url] = [body] { return Result<std::string>(body); };
  }
  void answer(const std::string& url, Answer fn) { answers_[url] = std::move(fn); }

  Result<std::string> fetch_document(const std::string& url, std::uint64_t) const override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({url, std::this_thread::get_id()});
    }
    const auto it = answers_.find(url);
    if (it == answers_.end()) return fail("The server answered HTTP 404.");
    return it->second();
  }
  Result<FileStamp> download_to_file(const std::string&, const std::filesystem::path&,
                                     std::uint64_t, const ProgressFn&,
                                     const WrittenFn&) const override {
    return fail("Not a download fetcher.");
  }

  struct Call {
    std::string url;
    std::thread::id thread;
  };
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::map<std::string, Answer> answers_;
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

// A store configuration around a fake fetcher the test keeps a handle to.
inline StoreConfig fake_store(FakeFetcher*& handle, std::string list_key) {
  auto fetcher = std::make_unique<FakeFetcher>();
  handle = fetcher.get();
  return {"https://store.tolvane.app/packages", std::move(list_key), std::move(fetcher)};
}

}  // namespace tolvane::testing
