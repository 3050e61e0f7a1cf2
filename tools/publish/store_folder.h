#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "trust/fetcher.h"

namespace tolvane::publish {

// A store folder is the web root the store is served from (what `serve DIR` serves): the
// document at https://host/packages/x.json is the file DIR/packages/x.json.

// The file an address of the store names inside the folder. Refuses addresses that could lead
// outside it or to names the server never serves (a part beginning with a dot, an escape, a
// query).
[[nodiscard]] Result<std::filesystem::path> path_for_address(const std::filesystem::path& store,
                                                             std::string_view url);

// The one latest-{channel}.json under the folder (dot-named folders skipped).
[[nodiscard]] Result<std::filesystem::path> find_list_file(const std::filesystem::path& store,
                                                           std::string_view channel);

// The payload of a signed document, as written (member order kept), without verifying it.
[[nodiscard]] Result<nlohmann::ordered_json> read_payload(const std::filesystem::path& file);

// Answers fetches from the store folder, as the store's server would after an upload; the
// documents in `pending` and the files in `pending_files` are answered instead of what is at
// their addresses.
class FolderFetcher final : public Fetcher {
 public:
  FolderFetcher(std::filesystem::path store, std::map<std::string, std::string> pending = {},
                std::map<std::string, std::filesystem::path> pending_files = {})
      : store_(std::move(store)),
        pending_(std::move(pending)),
        pending_files_(std::move(pending_files)) {}
  [[nodiscard]] Result<std::string> fetch_document(const std::string& url,
                                                   std::uint64_t max_bytes) const override;
  // Copies the file and reports no written bytes: a caller that hashes them reads the copy.
  [[nodiscard]] Result<FileStamp> download_to_file(const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   std::uint64_t max_bytes,
                                                   const ProgressFn& progress,
                                                   const WrittenFn& written = {}) const override;

 private:
  std::filesystem::path store_;
  std::map<std::string, std::string> pending_;
  std::map<std::string, std::filesystem::path> pending_files_;
};

}  // namespace tolvane::publish
