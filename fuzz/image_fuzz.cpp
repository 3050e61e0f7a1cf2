// The hdiutil stand-in's image reader. The input is an ISO 9660 image without its first
// 32 KiB (the system area, which the reader skips), so seeds stay small. Whatever the image
// holds, nothing lands outside the mount folder, nothing but files, folders and links lands
// inside it, no set-id bit survives, and the folder can be emptied again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image_mount.h"

namespace fs = std::filesystem;

namespace {

using tolvane::fuzz::finding;

constexpr std::size_t kSystemArea = 32 * 1024;

struct Folders {
  fs::path root;
  fs::path mount;
  fs::path image;
};

const Folders& folders() {
  static const Folders made = [] {
    const fs::path& root = tolvane::fuzz::scratch_folder("image");
    Folders f{root, root / "mount", root / "image.iso"};
    fs::create_directories(f.mount);
    // The reader writes below the working folder, as the stand-in does after its chdir.
    if (::chdir(f.mount.c_str()) != 0) finding("cannot enter the mount folder");
    return f;
  }();
  return made;
}

void expect_only_mount_and_image(const Folders& where) {
  const std::set<fs::path> expected = {where.mount, where.image};
  std::error_code ec;
  for (fs::directory_iterator it(where.root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!expected.contains(it->path())) finding("an image wrote outside the mount folder");
  }
}

void expect_plain_entries(const fs::path& mount) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(mount, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      finding("an image made a special file");
    }
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) finding("an image kept a set-id bit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& where = folders();
  {
    std::ofstream out(where.image, std::ios::binary | std::ios::trunc);
    const std::vector<char> system_area(kSystemArea, '\0');
    out.write(system_area.data(), static_cast<std::streamsize>(system_area.size()));
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) finding("cannot write the image file");
  }
  const bool unpacked = tolvane::standin::unpack_image(where.image.c_str());
  expect_plain_entries(where.mount);
  if (unpacked) tolvane::standin::make_read_only(where.mount);
  expect_only_mount_and_image(where);
  if (!tolvane::standin::empty_folder(where.mount) || !fs::is_empty(where.mount)) {
    finding("the mount folder cannot be emptied");
  }
  return 0;
}
