#include "install/verify_installed.h"

#include <optional>
#include <system_error>

#include "install/app_check.h"
#include "install/kept_list.h"
#include "install/verdict_names.h"
#include "settings/settings.h"
#include "trust/release.h"
#include "trust/sentences.h"
#include "trust/signed_document.h"
#include "trust/status_names.h"
#include "trust/version.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

ToolVerdict judge(const VerifyContext& context, const ListedTool& tool, const fs::path& root) {
  const AppEntry& entry = tool.entry;
  const fs::path app = root / entry.bundle_name;
  const auto verdict = [&](std::string_view word, std::string detail) {
    return ToolVerdict{entry.id, std::string(word), std::move(detail)};
  };
  std::error_code ec;
  if (!fs::exists(fs::status(app, ec))) {
    return verdict(verdict_name::not_installed, entry.name + " is not in " + root.string() + ".");
  }
  auto info = check_app(context.tools, app, AppExpectations{.team_id = context.team_id});
  if (!info) {
    const AppRefusal& refusal = info.error();
    switch (refusal.fault) {
      case AppFault::unreadable:
        return verdict(verdict_name::modified, entry.bundle_name +
                                                   " is in the install folder but is not a " +
                                                   "readable app (" + refusal.cause + ").");
      case AppFault::other_team:
        return verdict(verdict_name::other_team, refusal.finding);
      case AppFault::not_accepted:
        return verdict(verdict_name::rejected, refusal.finding);
      default:
        return verdict(verdict_name::modified, refusal.finding);
    }
  }
  if (!tool.release) return verdict(verdict_name::unavailable, tool.release.error());
  const std::string& latest = tool.release->version;
  const std::string status = tool_status(info->version, latest);
  const std::string installed = entry.name + " " + info->version;
  if (status == status_name::up_to_date)
    return verdict(verdict_name::ok, installed + " is the signed release.");
  if (status == status_name::newer_installed) {
    return verdict(verdict_name::newer,
                   installed + " is newer than the signed release " + latest + ".");
  }
  return verdict(verdict_name::outdated,
                 installed + " is older than the signed release " + latest + ".");
}

// The listed tools with their releases, keeping the list for a later run without the store;
// without the store, the kept list's tools, each release unavailable for the store's reason.
struct Listing {
  std::vector<ListedTool> tools;
  std::optional<std::string> store_error;
};

Result<Listing> load_listing(const VerifyContext& context, const StoreConfig& store,
                             const std::string& channel) {
  auto body =
      store.fetcher->fetch_document(tool_list_address(store, channel), kSignedDocumentLimit);
  Result<Catalogue> catalogue =
      body ? read_tool_list(store, *body, channel) : Result<Catalogue>(fail(body.error()));
  if (catalogue) {
    // Tolerated: without a kept list a later run without the store only says less.
    (void)keep_list(context.data_dir, channel, *body);
    return Listing{load_releases(store, std::move(*catalogue)), std::nullopt};
  }
  auto kept = read_kept_list(context.data_dir, store, channel);
  if (!kept) return fail(catalogue.error());
  Listing listing{{}, catalogue.error()};
  for (AppEntry& entry : kept->apps) {
    if (entry.enabled) listing.tools.push_back({std::move(entry), fail(catalogue.error())});
  }
  return listing;
}

}  // namespace

bool is_problem(const ToolVerdict& verdict) {
  return verdict.verdict == verdict_name::modified || verdict.verdict == verdict_name::rejected ||
         verdict.verdict == verdict_name::other_team || verdict.verdict == verdict_name::not_listed;
}

Result<std::vector<ToolVerdict>> verify_installed(const VerifyContext& context,
                                                  const std::vector<std::string>& ids) {
  const Settings settings = load_settings(context.data_dir);
  const StoreConfig store = context.store();
  auto listing = load_listing(context, store, settings.channel);
  if (!listing) return fail(listing.error());
  const std::vector<ListedTool>& listed = listing->tools;
  const fs::path root = install_root_for(settings, context.home);

  std::vector<ToolVerdict> verdicts;
  if (ids.empty()) {
    for (const auto& tool : listed) {
      std::error_code ec;
      if (fs::exists(fs::status(root / tool.entry.bundle_name, ec))) {
        verdicts.push_back(judge(context, tool, root));
      }
    }
    return verdicts;
  }
  for (const auto& id : ids) {
    const ListedTool* found = nullptr;
    for (const auto& tool : listed) {
      if (tool.entry.id == id) {
        found = &tool;
        break;
      }
    }
    if (found != nullptr) {
      verdicts.push_back(judge(context, *found, root));
    } else if (listing->store_error) {
      // A kept list may be older than the tool: only the store can say it is not listed.
      verdicts.push_back({id, std::string(verdict_name::unavailable), *listing->store_error});
    } else {
      verdicts.push_back({id, std::string(verdict_name::not_listed), kNotInSignedList});
    }
  }
  return verdicts;
}

}  // namespace tolvane
