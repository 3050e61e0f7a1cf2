#include "platform/app_place.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace tolvane {

AppPlace app_place(const std::filesystem::path& app_bundle) {
  // macOS runs a quarantined app moved nowhere from a randomised folder of this name.
  for (const auto& component : app_bundle) {
    if (component == "AppTranslocation") return AppPlace::translocated;
  }
  std::filesystem::path probe = app_bundle;
  for (;;) {
    struct statvfs volume {};
    if (::statvfs(probe.c_str(), &volume) == 0) {
      return (volume.f_flag & ST_RDONLY) != 0 ? AppPlace::read_only_volume : AppPlace::lasting;
    }
    if (errno != ENOENT && errno != ENOTDIR) return AppPlace::lasting;
    std::filesystem::path parent = probe.parent_path();
    if (parent.empty() || parent == probe) return AppPlace::lasting;
    probe = std::move(parent);
  }
}

}  // namespace tolvane
