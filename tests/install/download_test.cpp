#include "install/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "https_test_server.h"
#include "standin_formats.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("download-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Sha256FileHex, MatchesKnownDigestsAcrossBlockBoundaries) {
  const fs::path dir = fresh_dir("sha");
  write(dir / "abc", "abc");
  EXPECT_EQ(*sha256_file_hex(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  write(dir / "empty", "");
  EXPECT_EQ(*sha256_file_hex(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  constexpr std::size_t kMiB = 1 << 20;
  for (std::size_t size : {kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 5}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
    write(dir / "big", bytes);
    EXPECT_EQ(*sha256_file_hex(dir / "big"), standin::sha256_hex(bytes));
  }
  const auto missing = sha256_file_hex(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  fs::remove_all(dir);
}

TEST(PrepareDownloadsFolder, CreatesItAndNarrowsAWideOneToOwnerOnly) {
  const fs::path dir = fresh_dir("prepare");
  auto made = prepare_downloads_folder(dir / "data");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dir / "data/downloads");
  fs::permissions(*made, fs::perms::all);
  ASSERT_TRUE(prepare_downloads_folder(dir / "data"));
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  write(dir / "file", "x");
  const auto blocked = prepare_downloads_folder(dir / "file");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
  fs::remove_all(dir);
}

TEST(FetchPackage, ChecksSizeThenDigestAndMovesOnlyACheckedPackage) {
  const std::string package(200'000, 'p');
  const std::string digest = standin::sha256_hex(package);
  std::string changed = package;
  changed[123'456] = 'q';

  // Changes to the part file between the download and its check: the check is of the bytes
  // on the disk, not of those that went by.
  const auto change_one_byte = [](const fs::path& part) {
    std::fstream file(part, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(123'456);
    file.put('q');
  };
  const auto put_back_package = [&package](const fs::path& part) {
    write(part.string() + ".new", package);
    fs::rename(part.string() + ".new", part);
  };
  const auto change_and_set_time_back = [&](const fs::path& part) {
    const auto modified = fs::last_write_time(part);
    change_one_byte(part);
    fs::last_write_time(part, modified);
  };
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: success
    bool verifying_sent;
    std::function<void(const fs::path&)> after_download = nullptr;
  };
  const std::vector<Case> cases = {
      {"exact", package, "", true},
      {"short body", package.substr(0, package.size() - 1),
       "Package size does not match the signed manifest. Refused.", true},
      {"one changed byte", changed, "Package SHA-256 does not match the signed manifest. Refused.",
       true},
      {"one byte over", package + "x", "The download is larger than the signed size. Refused.",
       false},
      {"a byte changed after the download", package,
       "Package SHA-256 does not match the signed manifest. Refused.", true, change_one_byte},
      {"changed after the download, its time set back", package,
       "Package SHA-256 does not match the signed manifest. Refused.", true,
       change_and_set_time_back},
      {"a wrong download replaced by the package", changed, "", true, put_back_package},
  };
  testing::HttpsTestServer server;
  FetcherOptions options;
  options.extra_roots_pem = server.root_pem();
  const HttpsFetcher fetcher(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fresh_dir("fetch");
    server.serve("/pkg/Ambrel.dmg", c.body);
    // Leftovers of an interrupted attempt must not add to or survive the new one.
    write(dir / "Ambrel.dmg.part", std::string(300'000, 'z'));
    write(dir / "Ambrel.dmg", "stale");
    const Release release{"1.0.0", "Ambrel.dmg", server.url("/pkg/Ambrel.dmg"), digest,
                          package.size()};
    std::vector<std::string> phases;
    const auto result =
        fetch_package("ambrel", release, dir / "Ambrel.dmg.part", dir / "Ambrel.dmg", fetcher,
                      [&](std::string_view id, std::string_view phase) {
                        EXPECT_EQ(id, "ambrel");
                        phases.emplace_back(phase);
                        if (phase == "verifying" && c.after_download) {
                          c.after_download(dir / "Ambrel.dmg.part");
                        }
                      });
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "downloading");
    for (std::size_t i = 1; i + 1 < phases.size(); ++i) {
      EXPECT_TRUE(phases[i].starts_with("downloading ")) << phases[i];
      EXPECT_TRUE(phases[i].ends_with(" 200000")) << phases[i];
    }
    EXPECT_EQ(phases.back() == "verifying", c.verifying_sent);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read(dir / "Ambrel.dmg"), package);
      EXPECT_FALSE(fs::exists(dir / "Ambrel.dmg.part"));
      EXPECT_EQ(phases[phases.size() - 2], "downloading 200000 200000");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(read(dir / "Ambrel.dmg"), "stale");
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tolvane
