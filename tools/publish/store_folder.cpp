#include "store_folder.h"

#include <system_error>
#include <vector>

#include "files.h"
#include "platform/system_error.h"
#include "trust/sentences.h"
#include "trust/signed_document.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

Result<fs::path> path_for_address(const fs::path& store, std::string_view url) {
  const auto refused = [&] {
    return fail("The address " + std::string(url) + " names no file of the store folder.");
  };
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return refused();
  const std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return refused();
  const std::string_view path = rest.substr(slash + 1);
  if (path.empty() || path.find_first_of("?#%\\") != std::string_view::npos) return refused();
  fs::path file = store;
  std::string_view parts = path;
  while (!parts.empty()) {
    const auto end = parts.find('/');
    const std::string_view part = parts.substr(0, end);
    parts = end == std::string_view::npos ? std::string_view() : parts.substr(end + 1);
    if (part.empty() || part.front() == '.') return refused();
    file /= std::string(part);
  }
  return file;
}

Result<fs::path> find_list_file(const fs::path& store, std::string_view channel) {
  const std::string name = "latest-" + std::string(channel) + ".json";
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(store, ec);
  if (ec) {
    return fail("The store folder " + quote_path(store) +
                " cannot be read: " + system_error_text(ec) + ".");
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string entry = it->path().filename().string();
    if (entry.starts_with('.')) {
      it.disable_recursion_pending();
      continue;
    }
    if (entry == name && it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (ec) {
    return fail("The store folder " + quote_path(store) +
                " cannot be read: " + system_error_text(ec) + ".");
  }
  if (found.size() != 1) {
    return fail("The store folder " + quote_path(store) + " holds " + std::to_string(found.size()) +
                " files named " + name + ", not one.");
  }
  return found.front();
}

Result<nlohmann::ordered_json> read_payload(const fs::path& file) {
  auto text = read_file(file, kSignedDocumentLimit);
  if (!text) return fail(text.error());
  try {
    auto envelope = nlohmann::ordered_json::parse(*text);
    if (envelope.is_object() && envelope.contains("payload")) return envelope["payload"];
  } catch (const nlohmann::json::exception&) {
  }
  return fail(quote_path(file) + " is not a signed document.");
}

Result<std::string> FolderFetcher::fetch_document(const std::string& url,
                                                  std::uint64_t max_bytes) const {
  if (const auto it = pending_.find(url); it != pending_.end()) return it->second;
  auto file = path_for_address(store_, url);
  if (!file) return fail(file.error());
  return read_file(*file, max_bytes);
}

Result<FileStamp> FolderFetcher::download_to_file(const std::string& url,
                                                  const fs::path& destination,
                                                  std::uint64_t max_bytes,
                                                  const ProgressFn& progress,
                                                  const WrittenFn&) const {
  const auto staged = pending_files_.find(url);
  auto file = staged != pending_files_.end() ? Result<fs::path>(staged->second)
                                             : path_for_address(store_, url);
  if (!file) return fail(file.error());
  std::error_code ec;
  const auto size = fs::file_size(*file, ec);
  if (ec) return fail("Could not read " + quote_path(*file) + ": " + system_error_text(ec) + ".");
  if (size > max_bytes) return fail(kDownloadTooLarge);
  fs::copy_file(*file, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("Could not read " + quote_path(*file) + ": " + system_error_text(ec) + ".");
  if (progress) progress(size, max_bytes);
  const auto stamp = file_stamp(destination);
  if (!stamp) return fail(system_error_text(stamp.error()));
  return *stamp;
}

}  // namespace tolvane::publish
