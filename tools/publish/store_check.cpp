#include "store_check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app_image.h"
#include "files.h"
#include "standin_formats.h"
#include "trust/release.h"
#include "trust/tool_list.h"

namespace tolvane::publish {

namespace {

namespace fs = std::filesystem;

// "team X" or "no team (ad hoc)" for the image the release names, checked against its signed
// size and SHA-256 first; otherwise why it could not be read.
std::string sealed_team(const StoreConfig& config, const Release& release) {
  const ScratchFolder folder(fs::temp_directory_path() / "tolvane-check-");
  if (folder.path().empty()) return "team not read: no temporary folder";
  const fs::path image = folder.path() / "image";
  if (auto r = config.fetcher->download_to_file(release.url, image, release.size, nullptr); !r) {
    return "team not read: " + r.error();
  }
  std::error_code ec;
  auto digest = standin::sha256_file(image);
  if (fs::file_size(image, ec) != release.size || ec || !digest || *digest != release.sha256) {
    return "team not read: the image does not match the signed manifest";
  }
  auto team = read_image_team(image);
  if (!team) return "team not read: " + team.error();
  return *team ? "team " + **team : "no team (ad hoc)";
}

}  // namespace

bool check_store(const StoreSettings& settings, const std::string& channel, std::ostream& out) {
  const StoreConfig config = store_config(settings);
  const std::string address = tool_list_address(config, channel);
  auto catalogue = fetch_tool_list(config, channel);
  if (!catalogue) {
    out << "Tool list " << address << ": refused: " << catalogue.error() << "\n";
    return false;
  }
  const auto off = std::count_if(catalogue->apps.begin(), catalogue->apps.end(),
                                 [](const AppEntry& e) { return !e.enabled; });
  out << "Tool list " << address << ": " << catalogue->apps.size() << " tools, " << off
      << " switched off\n";
  auto listing = load_tools(config, channel);
  if (!listing) {
    // The list changed between the two reads, or the second read failed.
    out << "Tool list " << address << ": refused: " << listing.error() << "\n";
    return false;
  }
  std::size_t width = 0;
  for (const auto& entry : catalogue->apps) width = std::max(width, entry.id.size());
  bool all_good = true;
  for (const auto& entry : catalogue->apps) {
    out << entry.id << std::string(width + 2 - entry.id.size(), ' ');
    if (!entry.enabled) {
      out << "switched off\n";
      continue;
    }
    const auto it = std::find_if(listing->begin(), listing->end(),
                                 [&](const ListedTool& t) { return t.entry.id == entry.id; });
    if (it == listing->end()) {
      out << "missing from the second read of the list\n";
      all_good = false;
    } else if (it->release) {
      out << it->release->version << "  " << it->release->file_name << ", " << it->release->size
          << " bytes, " << it->release->url << ", " << sealed_team(config, *it->release) << "\n";
    } else {
      out << "refused: " << it->release.error() << "\n";
      all_good = false;
    }
  }
  return all_good;
}

}  // namespace tolvane::publish
