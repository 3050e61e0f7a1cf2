#include "install/install_run.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <utility>

#include "install/disk_image.h"
#include "install/download.h"
#include "install/install_lock.h"
#include "install/outcome_names.h"
#include "install/phase_names.h"
#include "install/placement.h"
#include "platform/path_text.h"
#include "platform/remove_tree.h"
#include "platform/system_error.h"
#include "settings/settings.h"
#include "trust/release.h"
#include "trust/sentences.h"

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
    for (const auto& path : paths_) (void)remove_tree(path);
  }
  // Leaves path for the next attempt to judge.
  void keep(const fs::path& path) { std::erase(paths_, path); }

 private:
  std::vector<fs::path> paths_;
};

InstallResult failed(std::string_view id, std::string message) {
  return {std::string(id), false, std::string(outcome_name::failed), std::move(message)};
}

struct Attempt {
  const InstallContext& context;
  const StoreConfig& store;
  const std::vector<ListedTool>& listed;
  const fs::path& install_root;

  InstallResult run(const std::string& id) const {
    const ListedTool* tool = nullptr;
    for (const auto& candidate : listed) {
      if (candidate.entry.id == id) {
        tool = &candidate;
        break;
      }
    }
    if (tool == nullptr) return failed(id, kNotInSignedList);
    if (!tool->release) return failed(id, tool->release.error());
    const AppEntry& entry = tool->entry;
    const Release& release = *tool->release;

    bool waiting_sent = false;
    const auto on_wait = [&] {
      if (!std::exchange(waiting_sent, true)) {
        context.events.send_phase(id, waiting_phase(entry.name));
      }
    };
    // One attempt per target at a time, whichever account or list entry makes it: the target's
    // temporary names are used by one attempt only.
    auto target_lock = take_install_lock(lock_path(install_root, entry.bundle_name), entry.name,
                                         context.lock_wait, on_wait);
    if (!target_lock) {
      // A missing install folder, one this account may not write to, or a copy that needs no
      // change is better said by the checks, which change nothing.
      auto check = check_install_target(context.tools, install_root, entry, release.version,
                                        context.same_version);
      if (!check) return failed(id, check.error());
      if (check->already_installed) {
        return {id, true, std::string(outcome_name::already_installed), *check->already_installed};
      }
      return failed(id, target_lock.error());
    }
    // One attempt per tool of this account at a time: another attempt's download and mount are
    // never torn down, and a mount found here is a dead attempt's.
    const fs::path locks = context.data_dir / "locks";
    std::error_code ec;
    fs::create_directories(locks, ec);
    if (ec) {
      return failed(id, "The lock folder " + path_text(locks) + " cannot be made (" +
                            system_error_text(ec) + "). Nothing was changed.");
    }
    auto tool_lock =
        take_install_lock(locks / (id + ".lock"), entry.name, context.lock_wait, on_wait);
    if (!tool_lock) return failed(id, tool_lock.error());

    const fs::path target = install_root / entry.bundle_name;
    const fs::path staging = staging_path(install_root, entry.bundle_name);
    const fs::path backup = backup_path(install_root, entry.bundle_name);
    const fs::path downloads = context.data_dir / "downloads";
    // Named after the tool too: two list entries may name one package file.
    const std::string download_name = id + "." + release.file_name;
    const fs::path part_file = downloads / (download_name + ".part");
    const fs::path package_file = downloads / download_name;
    // An attempt killed part way leaves its files and temporary names behind; they go first,
    // whatever this attempt then decides, and the copy in place is settled before it is judged.
    (void)remove_tree(part_file);
    (void)remove_tree(package_file);
    restore_interrupted_swap(target, staging, backup);
    if (auto r = remove_leftovers(staging, backup); !r) return failed(id, r.error());
    release_stale_mount(context.tools, context.data_dir / "mnt" / id);

    auto check = check_install_target(context.tools, install_root, entry, release.version,
                                      context.same_version);
    if (!check) return failed(id, check.error());
    if (check->already_installed) {
      return {id, true, std::string(outcome_name::already_installed), *check->already_installed};
    }

    if (auto prepared = prepare_downloads_folder(context.data_dir); !prepared) {
      return failed(id, prepared.error());
    }
    CleanupList cleanup({part_file, package_file, staging});

    const PhaseSender sender = [this](std::string_view tool_id, std::string_view phase) {
      context.events.send_phase(tool_id, phase);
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
    auto info = check_package_app(context.tools, *app, entry, release.version, installed_id,
                                  context.team_id);
    if (!info) return failed(id, info.error());

    context.events.send_phase(id, phase_name::installing);
    auto placed = place_app(context.tools, *app, target, staging, backup, check->copy, entry.name,
                            info->version);
    if (!placed) {
      // A swap that could not put the old copy back leaves the names as an interrupted swap
      // does, so the next attempt restores the old copy.
      struct stat st {};
      if (::lstat(backup.c_str(), &st) == 0) cleanup.keep(staging);
      return failed(id, placed.error());
    }
    if (check->copy && check->copy->version == info->version) {
      return {id, true, placed->outcome, "Reinstalled " + entry.name + " " + info->version + "."};
    }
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
  const fs::path install_root = resolve_install_root(settings, context.home);

  const Attempt attempt{context, store, *listed, install_root};
  std::vector<InstallResult> results;
  results.reserve(ids.size());
  for (const auto& id : ids) {
    InstallResult result = attempt.run(id);
    context.events.send_result(result);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace tolvane
