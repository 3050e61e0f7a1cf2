#include "store_check.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "app_image.h"
#include "files.h"
#include "install/app_check.h"
#include "install/disk_image.h"
#include "install/download.h"
#include "sentences.h"
#include "trust/details.h"
#include "trust/release.h"
#include "trust/tool_list.h"

namespace tolvane::publish {

namespace {

namespace fs = std::filesystem;

// ", team X" or ", no team (ad hoc)" for an image in the host's format; a Mac's own images
// are not read here.
std::string sealed_team(const fs::path& image) {
  auto team = read_image_team(image);
  if (!team) return ", team not read: " + team.error();
  return *team ? ", team " + **team : ", no team (ad hoc)";
}

}  // namespace

Result<std::string> check_tool_package(const StoreCheckOptions& options, const StoreConfig& config,
                                       const AppEntry& entry, const Release& release) {
  const ScratchFolder folder(fs::temp_directory_path() / "tolvane-check-");
  if (folder.path().empty()) return fail(kNoScratchFolder);
  const fs::path part_file = folder.path() / (release.file_name + ".part");
  const fs::path package_file = folder.path() / release.file_name;
  if (auto r = fetch_package(entry.id, release, part_file, package_file, *config.fetcher,
                             [](std::string_view, std::string_view) {});
      !r) {
    return fail(r.error());
  }
  {
    auto mount = mount_package(options.tools, package_file, folder.path() / "mnt" / entry.id);
    if (!mount) return fail(mount.error());
    auto app = find_single_app(mount->mount_point());
    if (!app) return fail(app.error());
    auto info = check_app(options.tools, *app,
                          AppExpectations{.bundle_name = entry.bundle_name,
                                          .version = release.version,
                                          .team_id = options.team_id});
    if (!info) return fail(info.error().sentence);
  }
  return sealed_team(package_file);
}

std::string release_line(const Release& release) {
  return release.version + "  " + release.file_name + ", " + std::to_string(release.size) +
         " bytes, " + release.url;
}

bool check_store(const StoreCheckOptions& options, std::ostream& out) {
  const StoreConfig config = store_config(options.settings);
  const std::string address = tool_list_address(config, options.channel);
  auto catalogue = fetch_tool_list(config, options.channel);
  if (!catalogue) {
    out << "Tool list " << address << ": refused: " << catalogue.error() << "\n";
    return false;
  }
  const auto off = std::count_if(catalogue->apps.begin(), catalogue->apps.end(),
                                 [](const AppEntry& e) { return !e.enabled; });
  out << "Tool list " << address << ": " << catalogue->apps.size() << " tools, " << off
      << " switched off\n"
      << std::flush;
  auto listing = load_tools(config, options.channel);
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
    std::vector<std::string> problems;
    std::string release_text;
    if (it == listing->end()) {
      problems.push_back("The tool is missing from a second read of the list.");
    } else if (!it->release) {
      problems.push_back(it->release.error());
    } else {
      const Release& release = *it->release;
      release_text = release_line(release);
      if (options.download) {
        auto checked = check_tool_package(options, config, entry, release);
        if (checked) {
          release_text += *checked;
        } else {
          problems.push_back(checked.error());
        }
      }
    }
    // The details drawer reads them anew from the list; a tool without any shows none.
    if (entry.info_url) {
      if (auto details = app_info(config, options.channel, entry.id); !details) {
        problems.push_back(details.error());
      }
    }
    if (problems.empty()) {
      out << release_text << "\n" << std::flush;
      continue;
    }
    all_good = false;
    out << "refused:";
    for (const auto& problem : problems) out << " " << problem;
    out << "\n" << std::flush;
  }
  return all_good;
}

}  // namespace tolvane::publish
