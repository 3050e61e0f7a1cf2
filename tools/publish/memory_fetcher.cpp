#include "memory_fetcher.h"

#include "trust/sentences.h"

namespace tolvane::publish {

Result<std::string> MemoryFetcher::fetch_document(const std::string& url,
                                                  std::uint64_t max_bytes) const {
  const auto it = documents_.find(url);
  if (it == documents_.end()) return fail("The document " + url + " is not there.");
  if (it->second.size() > max_bytes) return fail(kDocumentTooLarge);
  return it->second;
}

Result<FileStamp> MemoryFetcher::download_to_file(const std::string& url,
                                                  const std::filesystem::path&, std::uint64_t,
                                                  const ProgressFn&, const WrittenFn&) const {
  return fail("The package " + url + " is not downloaded while checking documents.");
}

}  // namespace tolvane::publish
