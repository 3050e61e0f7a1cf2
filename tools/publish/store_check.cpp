#include "store_check.h"

#include <algorithm>

#include "trust/release.h"
#include "trust/tool_list.h"

namespace tolvane::publish {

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
          << " bytes, " << it->release->url << "\n";
    } else {
      out << "refused: " << it->release.error() << "\n";
      all_good = false;
    }
  }
  return all_good;
}

}  // namespace tolvane::publish
