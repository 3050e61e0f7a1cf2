#pragma once

#include <map>
#include <string>

#include "trust/fetcher.h"

namespace tolvane::publish {

// Answers fetches from documents held in memory, so the app's own checks can run on a
// document before it is published. Unknown addresses fail as a missing file would.
class MemoryFetcher final : public Fetcher {
 public:
  explicit MemoryFetcher(std::map<std::string, std::string> documents)
      : documents_(std::move(documents)) {}
  [[nodiscard]] Result<std::string> fetch_document(const std::string& url,
                                                   std::uint64_t max_bytes) const override;
  [[nodiscard]] Result<FileStamp> download_to_file(const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   std::uint64_t max_bytes,
                                                   const ProgressFn& progress,
                                                   const WrittenFn& written) const override;

 private:
  std::map<std::string, std::string> documents_;
};

}  // namespace tolvane::publish
