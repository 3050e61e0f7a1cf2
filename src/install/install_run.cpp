#include "install/install_run.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "install/disk_image.h"
#include "install/download.h"
#include "install/placement.h"
#include "settings/settings.h"
#include "trust/release.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// The files one attempt owns; whatever the outcome, they are gone when it ends.
class CleanupList {
 public:
  explicit CleanupList(std::vector<fs::path> paths) : paths_(std::move(paths)) {}
  CleanupList(const CleanupList&) = delete;
  CleanupList& operator=(const CleanupList&) = delete;
  ~CleanupList() {
    for (const auto& path : paths_) {
      std::error_code ec;
      fs::remove(path, ec);
      fs::remove_all(path, ec);
    }
  }

 private:
  std::vector<fs::path> paths_;
};

// Every event of the run goes through here: a window that cannot be reached never changes it.
template <class Send>
void tolerate_send(Send send) noexcept {
  try {
    send();
  } catch (...) {
  }
}

InstallResult failed(std::string_view id, std::string message) {
  return {std::string(id), false, "failed", std::move(message)};
}

struct Attempt {
  const InstallContext& context;
  const StoreConfig& store;
  const std::vector<ListedTool>& listed;
  const fs::path& install_root;

  void send_phase(std::string_view id, std::string_view phase) const {
    tolerate_send([&] { context.events.send_phase(id, phase); });
  }

  InstallResult run(const std::string& id) const {
    const ListedTool* tool = nullptr;
    for (const auto& candidate : listed) {
      if (candidate.entry.id == id) {
        tool = &candidate;
        break;
      }
    }
    if (tool == nullptr) return failed(id, "Not in the signed list.");
    if (!tool->release) return failed(id, tool->release.error());
    const AppEntry& entry = tool->entry;
    const Release& release = *tool->release;

    const fs::path target = install_root / entry.bundle_name;
    const fs::path staging = staging_path(install_root, entry.bundle_name);
    const fs::path backup = backup_path(install_root, entry.bundle_name);
    // An attempt killed part way leaves its temporary names behind; the copy in place is
    // settled before it is judged.
    restore_interrupted_swap(target, backup);
    remove_leftovers(staging, backup);
    release_stale_mount(context.tools, context.data_dir / "mnt" / id);

    auto check = check_install_target(context.tools, install_root, entry, release.version);
    if (!check) return failed(id, check.error());
    if (check->already_installed) return {id, true, "already_installed", *check->already_installed};

    auto downloads = prepare_downloads_folder(context.data_dir);
    if (!downloads) return failed(id, downloads.error());
    const fs::path part_file = *downloads / (release.file_name + ".part");
    const fs::path package_file = *downloads / release.file_name;
    const CleanupList cleanup({part_file, package_file, staging});

    const PhaseSender sender = [this](std::string_view tool_id, std::string_view phase) {
      send_phase(tool_id, phase);
    };
    if (auto r = fetch_package(id, release, part_file, package_file, *store.fetcher, sender); !r) {
      return failed(id, r.error());
    }

    // Declared after the cleanup list, so the image is detached before the files go.
    auto mount = mount_package(context.tools, package_file, context.data_dir / "mnt" / id);
    if (!mount) return failed(id, mount.error());
    auto app = find_single_app(mount->mount_point());
    if (!app) return failed(id, app.error());
    const std::optional<std::string> installed_id =
        check->copy ? std::optional<std::string>(check->copy->bundle_id) : std::nullopt;
    auto info = check_package_app(context.tools, *app, entry, release.version, installed_id);
    if (!info) return failed(id, info.error());

    send_phase(id, "installing");
    auto placed = place_app(context.tools, *app, target, staging, backup, check->copy, entry.name,
                            info->version);
    if (!placed) return failed(id, placed.error());
    return {id, true, placed->outcome, placed->message};
  }
};

}  // namespace

Result<std::vector<InstallResult>> run_install(const InstallContext& context,
                                               const std::vector<std::string>& ids) {
  const Settings settings = load_settings(context.data_dir);
  const StoreConfig store = context.store();
  auto listed = load_tools(store, settings.channel);
  if (!listed) return fail(listed.error());
  const fs::path install_root = resolve_install_root(settings);

  const Attempt attempt{context, store, *listed, install_root};
  std::vector<InstallResult> results;
  results.reserve(ids.size());
  for (const auto& id : ids) {
    InstallResult result = attempt.run(id);
    tolerate_send([&] { context.events.send_result(result); });
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace tolvane
