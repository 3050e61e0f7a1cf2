#include "core/data_dir.h"

#include <string>

#include "platform/home_folder.h"
#include "platform/product.h"

namespace tolvane {

std::filesystem::path data_dir_in(const std::optional<std::filesystem::path>& home) {
  if (!home) return ".";
  return *home / "Library" / "Application Support" / std::string(kBundleId);
}

std::filesystem::path resolve_data_dir() {
  return data_dir_in(home_folder());
}

}  // namespace tolvane
