// Host stand-in for the two hdiutil forms the installer runs:
//
//   hdiutil attach -nobrowse -readonly -noverify -noautoopen -quiet -mountpoint MP IMG
//     Mounts an ISO 9660 image (Rock Ridge names, modes and symbolic links) read-only at the
//     empty folder MP: the image is unpacked into a private folder that is bound read-only at
//     MP, so the image's modes show as they are and every write fails with "Read-only file
//     system". Where the account may not mount, the image is unpacked into MP itself with
//     every write bit removed instead. A folder MP that is not empty counts as busy.
//   hdiutil detach [-force] -quiet MP
//     Unmounts what this stand-in attached at MP (-force even while a file in it is open);
//     a folder it did not attach fails and is left as it is.
//
// The image is read by image_mount.h, which says what an image may hold.
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "image_mount.h"
#include "platform/remove_tree.h"
#include "platform/whole_file.h"

namespace fs = std::filesystem;

namespace {

using tolvane::standin::empty_folder;
using tolvane::standin::make_read_only;
using tolvane::standin::unpack_image;

int attach_failed(std::string_view why) {
  std::fprintf(stderr, "hdiutil: attach failed - %.*s\n", static_cast<int>(why.size()), why.data());
  return 1;
}

int detach_failed(std::string_view why) {
  std::fprintf(stderr, "hdiutil: detach failed - %.*s\n", static_cast<int>(why.size()), why.data());
  return 1;
}

// Where the stand-in keeps what it knows of its mounts: one folder per mount point, named by a
// hash of the mount point's path, holding "mount-point" (the path) and, for a real mount, the
// unpacked "tree" that is bound read-only at the mount point. Private to the account.
fs::path state_root() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
         ("tolvane-hdiutil-" + std::to_string(::geteuid()));
}

std::string path_hash(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a: stable across builds and runs
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// The record folder of a mount point; fails when the state folder is not the account's own.
bool record_folder(const fs::path& mount_point, fs::path& out) {
  const fs::path root = state_root();
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    return false;
  }
  out = root / path_hash(mount_point.native());
  return true;
}

bool names_mount_point(const fs::path& record, const fs::path& mount_point) {
  // Anything longer cannot name it; any kind of file is read, as a plain read would.
  const auto text = tolvane::read_whole_file(record / "mount-point", mount_point.native().size(),
                                             tolvane::FileKinds::any);
  return text && *text == mount_point.native();
}

// mountinfo escapes blanks, tabs, line breaks and backslashes as three octal digits.
std::string unescape_mountinfo(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digit = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
      if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
        out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                        (field[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool is_mounted_at(const fs::path& mount_point) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point ...
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const auto end = line.find(' ', at);
    if (unescape_mountinfo(std::string_view(line).substr(at, end - at)) == mount_point.native()) {
      return true;
    }
  }
  return false;
}

bool write_record(const fs::path& record, const fs::path& mount_point) {
  std::ofstream out(record / "mount-point", std::ios::binary | std::ios::trunc);
  out << mount_point.native();
  return static_cast<bool>(out.flush());
}

// Unpacks into the record's tree and binds it read-only at the mount point: the image's own
// modes stay as they are and every write fails as on a read-only volume, for root too. False
// when the system does not let this account mount.
bool mount_read_only(const fs::path& tree, const fs::path& mount_point) {
#if defined(__linux__)
  if (::mount(tree.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  if (::mount(nullptr, mount_point.c_str(), nullptr,
              MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
    ::umount2(mount_point.c_str(), MNT_DETACH);
    return false;
  }
  return true;
#else
  (void)tree;
  (void)mount_point;
  return false;
#endif
}

int attach(const fs::path& mount_point, const fs::path& image) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(mount_point, ec))) {
    return attach_failed("No such file or directory");
  }
  if (!fs::is_empty(mount_point, ec) || ec || is_mounted_at(mount_point)) {
    return attach_failed("Resource busy");
  }
  if (::access(image.c_str(), R_OK) != 0) return attach_failed(std::strerror(errno));
  fs::path record;
  if (!record_folder(mount_point, record)) return attach_failed("Permission denied");
  (void)tolvane::remove_tree(record);
  const fs::path tree = record / "tree";
  if (!fs::create_directories(tree, ec) || !write_record(record, mount_point)) {
    (void)tolvane::remove_tree(record);
    return attach_failed("Permission denied");
  }
  // The writer resolves entry paths against the working folder; the entries are relative.
  if (::chdir(tree.c_str()) != 0 || !unpack_image(image.c_str())) {
    (void)tolvane::remove_tree(record);
    return attach_failed("image not recognized");
  }
  if (mount_read_only(tree, mount_point)) return 0;

  // Without the right to mount, the tree is unpacked at the mount point itself and every write
  // bit removed: the account's writes are refused as on a read-only volume, at the price of
  // modes without write bits.
  (void)tolvane::remove_tree(tree);
  if (::chdir(mount_point.c_str()) != 0 || !unpack_image(image.c_str())) {
    empty_folder(mount_point);
    (void)tolvane::remove_tree(record);
    return attach_failed("image not recognized");
  }
  make_read_only(mount_point);
  return 0;
}

// Only a mount point this stand-in attached is detached; any other folder is left as it is.
int detach(const fs::path& mount_point, bool force) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(mount_point, ec))) {
    return detach_failed("No such file or directory");
  }
  fs::path record;
  if (!record_folder(mount_point, record) || !names_mount_point(record, mount_point)) {
    return detach_failed("No such file or directory");
  }
  if (fs::exists(record / "tree", ec)) {
#if defined(__linux__)
    if (!is_mounted_at(mount_point)) return detach_failed("No such file or directory");
    // A file of the image still open makes the plain detach fail, as on a Mac; the forced one
    // detaches the volume anyway.
    if (::umount2(mount_point.c_str(), force ? MNT_DETACH : 0) != 0) {
      return detach_failed(errno == EBUSY ? "Resource busy" : std::strerror(errno));
    }
#endif
  } else if (!empty_folder(mount_point)) {
    return detach_failed("Resource busy");
  }
  (void)tolvane::remove_tree(record);
  return 0;
}

// The mount point as the system lists its mounts: absolute, with no link in it.
fs::path real_path(const char* text) {
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::absolute(text, ec), ec);
  return ec ? fs::absolute(text).lexically_normal() : path;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::vector<std::string_view> attach_form = {
      "attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen", "-quiet", "-mountpoint"};
  if (args.size() == 9 && std::equal(attach_form.begin(), attach_form.end(), args.begin())) {
    return attach(real_path(argv[8]), fs::absolute(argv[9]));
  }
  if (args.size() == 3 && args[0] == "detach" && args[1] == "-quiet") {
    return detach(real_path(argv[3]), false);
  }
  if (args.size() == 4 && args[0] == "detach" && args[1] == "-force" && args[2] == "-quiet") {
    return detach(real_path(argv[4]), true);
  }
  std::fprintf(stderr,
               "Usage: hdiutil attach -nobrowse -readonly -noverify -noautoopen -quiet "
               "-mountpoint MP IMG\n       hdiutil detach [-force] -quiet MP\n");
  return 2;
}
