#pragma once

#include <filesystem>

namespace tolvane {

// Where an application folder lies, as far as a later login is concerned.
enum class AppPlace {
  lasting,
  // A copy the system made to run a quarantined app from where it was downloaded; it is gone
  // once the app quits.
  translocated,
  // A read-only volume, such as the disk image the app came on; it is gone once ejected.
  read_only_volume,
};

// The place of the folder (or of its nearest existing ancestor, for a path that is not there).
// A volume that cannot be asked counts as lasting: the place is a warning, never a guess.
AppPlace app_place(const std::filesystem::path& app_bundle);

}  // namespace tolvane
