#include "image_mount.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/remove_tree.h"

namespace tolvane::standin {
namespace fs = std::filesystem;
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

bool safe_entry_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : fs::path(path)) {
    if (part == "..") return false;
  }
  return true;
}

// Visits every entry below root children first, never following symbolic links.
template <class Fn>
void post_order(const fs::path& root, Fn&& fn) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) post_order(it->path(), fn);
    fn(it->path(), status);
  }
}

}  // namespace

void make_read_only(const fs::path& root) {
  post_order(root, [](const fs::path& p, fs::file_status status) {
    if (fs::is_symlink(status)) return;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    mode_t mode = st.st_mode & 0555;
    if (S_ISDIR(st.st_mode)) mode |= S_IRUSR | S_IXUSR;
    ::chmod(p.c_str(), mode);
  });
  ::chmod(root.c_str(), 0555);
}

bool empty_folder(const fs::path& root) {
  // The mode a read-only attach left on the mount point goes back to a plain folder's.
  ::chmod(root.c_str(), 0755);
  std::error_code ec;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  if (ec) return false;
  bool ok = true;
  for (const auto& child : children) {
    if (!tolvane::remove_tree(child)) ok = false;
  }
  return ok;
}

bool unpack_image(const char* image) {
  Reader reader(archive_read_new(), &archive_read_free);
  Writer writer(archive_write_disk_new(), &archive_write_free);
  if (!reader || !writer) return false;
  archive_read_support_format_iso9660(reader.get());
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  if (archive_read_open_filename(reader.get(), image, 1 << 16) != ARCHIVE_OK) return false;
  archive_entry* entry = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !safe_entry_path(name)) return false;
    if (archive_entry_hardlink(entry) != nullptr) return false;
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return false;
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return false;
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int d = ARCHIVE_OK;
      while ((d = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return false;
        }
      }
      if (d != ARCHIVE_EOF) return false;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return false;
  }
  if (r != ARCHIVE_EOF) return false;
  return archive_write_close(writer.get()) == ARCHIVE_OK;
}

}  // namespace tolvane::standin
