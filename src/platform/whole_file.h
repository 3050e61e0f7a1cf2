#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

struct FileReadError {
  enum class Kind { system, not_regular, too_large };
  Kind kind;
  // The system error; EISDIR or EINVAL for a file that is not regular, EFBIG for one too large.
  int code;
};

// Which files a reader accepts.
enum class FileKinds {
  // Regular files only, checked without blocking: a pipe or a device in the file's place
  // neither hangs nor floods the reader.
  regular,
  // Whatever can be opened and read, pipes included, blocking as a plain read does.
  any,
};

// The whole file, at most max_bytes of it.
[[nodiscard]] std::expected<std::string, FileReadError> read_whole_file(
    const std::filesystem::path& file, std::uint64_t max_bytes,
    FileKinds kinds = FileKinds::regular);

// How replace_file sets the new file's mode.
enum class ModeRule {
  less_umask,
  exact,
  // The mode of the regular file being replaced, as a rewrite in place would keep it; for a
  // new file, the mode less the umask.
  as_before,
};

// Replaces the file atomically: the bytes go to a new file in the same folder, are flushed
// to the disk, and that file is renamed over the old one, so a reader sees the old or the new
// content, never a part, and a crash leaves one of the two. The new file is locked while it is
// written; temporary files of the same name that no live writer holds (a writer killed before
// its rename) are removed after a successful replace. 0, or the error.
[[nodiscard]] int replace_file(const std::filesystem::path& file, std::string_view bytes,
                               mode_t mode = 0666, ModeRule rule = ModeRule::less_umask);

}  // namespace tolvane
