#include "platform/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "temp_folder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using Kind = FileReadError::Kind;

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(ReadWholeFile, ReadsRegularFilesWithinTheBoundAndRefusesTheRest) {
  TempFolder dir;
  write(dir / "ten", "0123456789");
  write(dir / "empty", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "ten", dir / "link");
  struct Case {
    const char* name;
    fs::path file;
    std::uint64_t max;
    FileKinds kinds;
    std::optional<std::string> bytes;  // or the failure below
    Kind kind;
    int code;
  };
  const std::vector<Case> cases = {
      {"exactly at the bound", dir / "ten", 10, FileKinds::regular, "0123456789", {}, 0},
      {"empty", dir / "empty", 0, FileKinds::regular, "", {}, 0},
      {"through a link", dir / "link", 10, FileKinds::regular, "0123456789", {}, 0},
      {"one byte over", dir / "ten", 9, FileKinds::regular, {}, Kind::too_large, EFBIG},
      {"missing", dir / "none", 10, FileKinds::regular, {}, Kind::system, ENOENT},
      {"a folder", dir / "folder", 10, FileKinds::regular, {}, Kind::not_regular, EISDIR},
      {"a folder, any kind", dir / "folder", 10, FileKinds::any, {}, Kind::not_regular, EISDIR},
      // Without a writer a pipe would block a plain open for ever.
      {"a pipe", dir / "fifo", 10, FileKinds::regular, {}, Kind::not_regular, EINVAL},
      {"a device", "/dev/zero", 10, FileKinds::regular, {}, Kind::not_regular, EINVAL},
      // An endless stream stops at the bound.
      {"an endless device, any kind",
       "/dev/zero",
       100000,
       FileKinds::any,
       {},
       Kind::too_large,
       EFBIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_whole_file(c.file, c.max, c.kinds);
    if (c.bytes) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, c.kind);
      EXPECT_EQ(read.error().code, c.code);
    }
  }
}

TEST(ReplaceFile, ReplacesWholeAndLeavesNothingElse) {
  TempFolder dir;
  const fs::path file = dir / "settings.json";
  write(file, std::string(500, 'x'));
  ASSERT_EQ(replace_file(file, "new"), 0);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

  // A link at the name is replaced, and what it pointed to is left alone.
  write(dir / "elsewhere", "keep");
  fs::remove(file);
  fs::create_symlink(dir / "elsewhere", file);
  ASSERT_EQ(replace_file(file, "new"), 0);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(fs::file_size(dir / "elsewhere"), 4u);

  // A failure leaves no temporary file behind.
  fs::create_directory(dir / "folder");
  EXPECT_EQ(replace_file(dir / "folder", "x"), EISDIR);
  EXPECT_EQ(replace_file(dir / "missing" / "file", "x"), ENOENT);
  std::vector<std::string> names = names_in(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "folder", "settings.json"}));
}

TEST(ReplaceFile, ModeFollowsTheRule) {
  TempFolder dir;
  const mode_t mask = ::umask(022);  // the test sets the mask it expects
  ASSERT_EQ(replace_file(dir / "a", "x", 0666), 0);
  ASSERT_EQ(replace_file(dir / "b", "x", 0600, ModeRule::exact), 0);
  ASSERT_EQ(replace_file(dir / "c", "x", 0755, ModeRule::exact), 0);
  ::umask(mask);
  const auto mode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat((dir / name).c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("a"), 0644u);
  EXPECT_EQ(mode("b"), 0600u);
  EXPECT_EQ(mode("c"), 0755u);
}

TEST(UniqueFd, OwnsOneDescriptorAndPipesCloseOnExec) {
  Pipe pipe;
  ASSERT_EQ(make_pipe(pipe), 0);
  for (const int fd : {pipe.read.get(), pipe.write.get()}) {
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  const int raw = pipe.write.get();
  UniqueFd moved = std::move(pipe.write);
  EXPECT_FALSE(pipe.write.valid());
  EXPECT_EQ(moved.get(), raw);
  EXPECT_EQ(write_all(moved.get(), "ab"), 0);
  EXPECT_EQ(moved.close(), 0);
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed once, by its one owner
  char buffer[4];
  EXPECT_EQ(::read(pipe.read.get(), buffer, sizeof buffer), 2);
  EXPECT_EQ(::read(pipe.read.get(), buffer, sizeof buffer), 0);
  EXPECT_EQ(write_all(-1, "x"), EBADF);
}

}  // namespace
}  // namespace tolvane
