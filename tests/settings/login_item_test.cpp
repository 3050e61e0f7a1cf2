#include "settings/login_item.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "temp_folder.h"

namespace tolvane {
namespace {

using testing::TempFolder;

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string expected_text(const std::string& escaped_path) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict><key>Label</key><string>com.tolvane.app.login</string>"
         "<key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-a</string>"
         "<string>" +
         escaped_path + "</string></array><key>RunAtLoad</key><true/></dict></plist>\n";
}

TEST(LoginItem, FindsTheNearestAppFolder) {
  struct Case {
    std::string program;
    std::optional<std::string> bundle;
  };
  const std::vector<Case> cases = {
      {"/Applications/Tolvane.app/Contents/MacOS/tolvane", "/Applications/Tolvane.app"},
      {"/x/Outer.app/Contents/Resources/Inner.app/Contents/MacOS/inner",
       "/x/Outer.app/Contents/Resources/Inner.app"},
      {"/x/Tolvane.app", "/x/Tolvane.app"},
      {"Rel.app/Contents/MacOS/tolvane", "Rel.app"},
      {"/x/a..app/tolvane", "/x/a..app"},
      {"/x/My Tools.v2.app/Contents/MacOS/t", "/x/My Tools.v2.app"},
      {"/x/Tolvane.APP/Contents/MacOS/tolvane", std::nullopt},
      {"/x/Tolvane.App/Contents/MacOS/tolvane", std::nullopt},
      {"/x/.app/Contents/MacOS/tolvane", std::nullopt},
      {"/x/app/tolvane", std::nullopt},
      {"/x/Tolvane.app.old/tolvane", std::nullopt},
      {"/x/Tolvane.apps/tolvane", std::nullopt},
      {"/src/tolvane/build/dev/tools/tolvane/tolvane", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto found = find_app_bundle(c.program);
    if (c.bundle) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->string(), *c.bundle);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

TEST(LoginItem, TextEscapesAmpersandThenAngleBracketsOnly) {
  EXPECT_EQ(login_item_text("/Applications/Tolvane.app"),
            expected_text("/Applications/Tolvane.app"));
  EXPECT_EQ(login_item_text("/A&B/<x>/&lt;/\"q\" 'a'.app"),
            expected_text("/A&amp;B/&lt;x&gt;/&amp;lt;/\"q\" 'a'.app"));
  // A path that is not UTF-8 is written with replacement characters, never raw bytes.
  EXPECT_EQ(login_item_text("/Apps/\xFF.app"), expected_text("/Apps/\xEF\xBF\xBD.app"));
}

class ApplyLoginItem : public ::testing::Test {
 protected:
  TempFolder dir_;
  std::filesystem::path home_ = dir_ / "home";
  std::filesystem::path agents_ = home_ / "Library" / "LaunchAgents";
  std::filesystem::path file_ = agents_ / "com.tolvane.app.login.plist";
};

TEST_F(ApplyLoginItem, OnWritesTheFileForTheCurrentApp) {
  const auto first = dir_ / "R&D <tools>" / "Tolvane.app";
  ASSERT_TRUE(apply_login_item(home_, first / "Contents" / "MacOS" / "tolvane", true));
  EXPECT_EQ(login_item_path(home_), file_);
  EXPECT_EQ(read_file(file_),
            expected_text((dir_ / "R&amp;D &lt;tools&gt;" / "Tolvane.app").string()));

  // Turned on again from a moved copy: still one file, now naming the new place.
  const auto moved = dir_ / "Apps" / "Tolvane.app";
  ASSERT_TRUE(apply_login_item(home_, moved / "Contents" / "MacOS" / "tolvane", true));
  EXPECT_EQ(read_file(file_), expected_text(moved.string()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(agents_),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ApplyLoginItem, OffRemovesTheFileAndKeepsTheFolder) {
  ASSERT_TRUE(apply_login_item(home_, "/A/Tolvane.app/Contents/MacOS/tolvane", true));
  ASSERT_TRUE(std::filesystem::exists(file_));
  ASSERT_TRUE(apply_login_item(home_, "/A/Tolvane.app/Contents/MacOS/tolvane", false));
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(std::filesystem::is_directory(agents_));
}

TEST_F(ApplyLoginItem, OffWithoutAFileCreatesNothing) {
  // Off never needs an app folder.
  ASSERT_TRUE(apply_login_item(home_, "/build/tolvane", false));
  EXPECT_FALSE(std::filesystem::exists(home_));
}

TEST_F(ApplyLoginItem, FailuresAreSentences) {
  const auto outside = apply_login_item(home_, dir_ / "Tolvane.APP" / "tolvane", true);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Start at login only works from the installed app.");
  EXPECT_FALSE(std::filesystem::exists(home_));

  std::filesystem::create_directories(home_);
  std::ofstream(home_ / "Library") << "a file";
  const auto no_folder = apply_login_item(home_, "/A/Tolvane.app/Contents/MacOS/t", true);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Not a directory (os error 20)");
  const auto cannot_look = apply_login_item(home_, "/A/Tolvane.app/Contents/MacOS/t", false);
  ASSERT_FALSE(cannot_look);
  EXPECT_EQ(cannot_look.error(), "Not a directory (os error 20)");

  // A folder where the file belongs can be neither written nor removed.
  std::filesystem::remove(home_ / "Library");
  std::filesystem::create_directories(file_ / "inside");
  const auto write = apply_login_item(home_, "/A/Tolvane.app/Contents/MacOS/t", true);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "Is a directory (os error 21)");
  const auto remove = apply_login_item(home_, "/A/Tolvane.app/Contents/MacOS/t", false);
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(file_ / "inside"));
}

constexpr const char* kMoveFirst =
    "Start at login needs Tolvane in the Applications folder. Move it there, open it from "
    "there, and turn this on again.";

#ifdef __linux__
// A read-only volume holding an app, as a mounted disk image is; root only.
class ReadOnlyVolume {
 public:
  explicit ReadOnlyVolume(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at_);
    if (::geteuid() != 0 || ::mount("tmpfs", at_.c_str(), "tmpfs", 0, nullptr) != 0) return;
    mounted_ = true;
    std::filesystem::create_directories(at_ / "Tolvane.app" / "Contents" / "MacOS");
    ready_ = ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyVolume() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  ReadOnlyVolume(const ReadOnlyVolume&) = delete;
  ReadOnlyVolume& operator=(const ReadOnlyVolume&) = delete;
  bool ready() const { return ready_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  bool ready_ = false;
};
#endif

TEST_F(ApplyLoginItem, AnAppThatWillBeGoneAtTheNextLoginIsRefused) {
  const std::filesystem::path translocated =
      "/private/var/folders/x4/T/AppTranslocation/0A1B2C3D-4E5F/d/Tolvane.app/Contents/MacOS/t";
  const auto refused = apply_login_item(home_, translocated, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kMoveFirst);
  EXPECT_FALSE(std::filesystem::exists(file_));
  // Turning it off never depends on where the app is.
  EXPECT_TRUE(apply_login_item(home_, translocated, false));

#ifdef __linux__
  const ReadOnlyVolume image(dir_ / "Volumes" / "Tolvane");
  if (!image.ready()) GTEST_SKIP() << "a read-only volume needs root and mount(2)";
  const auto from_image = apply_login_item(
      home_, dir_ / "Volumes" / "Tolvane" / "Tolvane.app" / "Contents" / "MacOS" / "t", true);
  ASSERT_FALSE(from_image);
  EXPECT_EQ(from_image.error(), kMoveFirst);
  EXPECT_FALSE(std::filesystem::exists(file_));
#endif
}

}  // namespace
}  // namespace tolvane
