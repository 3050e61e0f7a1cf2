// Host stand-in for the two hdiutil forms the installer runs:
//
//   hdiutil attach -nobrowse -readonly -noverify -noautoopen -quiet -mountpoint MP IMG
//     "Mounts" an ISO 9660 image (Rock Ridge names, modes and symbolic links) by unpacking it
//     into the empty folder MP, then removes every write bit in the tree to stand for a
//     read-only mount. A folder MP that is not empty counts as busy.
//   hdiutil detach [-force] -quiet MP
//     Empties MP again (write bits restored first so the tree can be deleted).
//
// An image is outside input: entries with absolute paths or ".." components, hard links and
// special files are refused, set-id bits are dropped, and nothing is written through a
// symbolic link that the image itself made.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

int attach_failed(std::string_view why) {
  std::fprintf(stderr, "hdiutil: attach failed - %.*s\n", static_cast<int>(why.size()), why.data());
  return 1;
}

int detach_failed(std::string_view why) {
  std::fprintf(stderr, "hdiutil: detach failed - %.*s\n", static_cast<int>(why.size()), why.data());
  return 1;
}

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

// Gives the owner write and search rights on every folder, top down, so the tree can go.
void make_writable(const fs::path& root) {
  ::chmod(root.c_str(), 0755);
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (!ec && fs::is_directory(status)) make_writable(it->path());
  }
}

bool empty_folder(const fs::path& root) {
  make_writable(root);
  bool ok = true;
  std::error_code ec;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  if (ec) return false;
  for (const auto& child : children) {
    fs::remove_all(child, ec);
    if (ec) ok = false;
  }
  return ok;
}

bool unpack(const char* image) {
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

int attach(const fs::path& mount_point, const fs::path& image) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(mount_point, ec))) {
    return attach_failed("No such file or directory");
  }
  if (!fs::is_empty(mount_point, ec) || ec) return attach_failed("Resource busy");
  if (::access(image.c_str(), R_OK) != 0) return attach_failed(std::strerror(errno));
  // The writer resolves entry paths against the working folder; the entries are relative.
  if (::chdir(mount_point.c_str()) != 0) return attach_failed(std::strerror(errno));
  if (!unpack(image.c_str())) {
    empty_folder(mount_point);
    return attach_failed("image not recognized");
  }
  make_read_only(mount_point);
  return 0;
}

int detach(const fs::path& mount_point) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(mount_point, ec))) {
    return detach_failed("No such file or directory");
  }
  return empty_folder(mount_point) ? 0 : detach_failed("Resource busy");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::vector<std::string_view> attach_form = {
      "attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen", "-quiet", "-mountpoint"};
  if (args.size() == 9 && std::equal(attach_form.begin(), attach_form.end(), args.begin())) {
    return attach(fs::absolute(argv[8]), fs::absolute(argv[9]));
  }
  if (args.size() == 3 && args[0] == "detach" && args[1] == "-quiet") return detach(argv[3]);
  if (args.size() == 4 && args[0] == "detach" && args[1] == "-force" && args[2] == "-quiet") {
    return detach(argv[4]);
  }
  std::fprintf(stderr,
               "Usage: hdiutil attach -nobrowse -readonly -noverify -noautoopen -quiet "
               "-mountpoint MP IMG\n       hdiutil detach [-force] -quiet MP\n");
  return 2;
}
