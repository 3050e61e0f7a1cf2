#include "platform/path_text.h"

#include "platform/utf8.h"

namespace tolvane {

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace tolvane
