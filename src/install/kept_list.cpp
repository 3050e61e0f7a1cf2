#include "install/kept_list.h"

#include <string>
#include <system_error>

#include "platform/system_error.h"
#include "platform/whole_file.h"
#include "trust/signed_document.h"

namespace tolvane {

namespace fs = std::filesystem;

fs::path kept_list_path(const fs::path& data_dir, std::string_view channel) {
  return data_dir / "lists" / ("latest-" + std::string(channel) + ".json");
}

Result<void> keep_list(const fs::path& data_dir, std::string_view channel, std::string_view body) {
  const fs::path file = kept_list_path(data_dir, channel);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(system_error_text(ec));
  if (const int error = replace_file(file, body); error != 0) {
    return fail(system_error_text(error));
  }
  return {};
}

Result<Catalogue> read_kept_list(const fs::path& data_dir, const StoreConfig& config,
                                 std::string_view channel) {
  auto body = read_whole_file(kept_list_path(data_dir, channel), kSignedDocumentLimit);
  if (!body)
    return fail("No signed list has been kept for the channel " + std::string(channel) + ".");
  return read_tool_list(config, *body, channel);
}

}  // namespace tolvane
