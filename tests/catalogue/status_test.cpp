#include "trust/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "plist_files.h"
#include "temp_folder.h"
#include "trust/bundle_info.h"
#include "trust/version.h"

namespace tolvane {
namespace {

using testing::make_app;
using testing::TempFolder;

TEST(ParseVersion, Table) {
  struct Row {
    std::string text;
    std::optional<VersionTriple> expected;
  };
  const std::vector<Row> rows = {
      {"1.2.3", VersionTriple{1, 2, 3}},
      {"0.0.0", VersionTriple{0, 0, 0}},
      {"10.20.30", VersionTriple{10, 20, 30}},
      {"+1.2.3", VersionTriple{1, 2, 3}},
      {"1.+2.+3", VersionTriple{1, 2, 3}},
      {"18446744073709551615.0.1", VersionTriple{18446744073709551615ULL, 0, 1}},
      {"18446744073709551616.0.1", std::nullopt},
      {"2.0", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.02.3", std::nullopt},
      {"01.2.3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"1..2", std::nullopt},
      {"++1.2.3", std::nullopt},
      {"+.1.2", std::nullopt},
      {"-1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("'" + row.text + "'");
    EXPECT_EQ(parse_version(row.text), row.expected);
  }
}

TEST(ToolStatus, Table) {
  struct Row {
    std::optional<std::string> installed;
    std::string latest;
    std::string status;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "1.0.0", "not_installed"},   {"1.0.0", "1.0.0", "up_to_date"},
      {"1.4.0", "1.10.0", "update_available"},    {"1.10.0", "1.4.0", "newer_installed"},
      {"2.0.0-beta", "2.0.0", "up_to_date"},      {"2.0.1-rc1", "2.0.0", "newer_installed"},
      {"1.9.9", "2.0.0-rc1", "update_available"}, {"2.0", "1.0.0", "update_available"},
      {"1.2.3.4", "1.0.0", "update_available"},   {"1.02.3", "1.0.0", "update_available"},
      {"v9.0.0", "1.0.0", "update_available"},    {"", "1.0.0", "update_available"},
      {"+1.2.3", "1.2.3", "up_to_date"},          {"9.0.0", "not a version", "update_available"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.installed.value_or("(none)") + " vs " + row.latest);
    EXPECT_EQ(tool_status(row.installed, row.latest), row.status);
  }
}

class InstalledCopies : public ::testing::Test {
 protected:
  TempFolder temp;
  ToolPaths tools = system_tool_paths();
  std::filesystem::path root = temp / "Applications";
  AppEntry entry{"ambrel", "Ambrel", "", "Ambrel", "Ambrel.app", "https://x/", "", true, {}};

  void SetUp() override { std::filesystem::create_directories(root); }
};

// An XML property list whose root dictionary holds these members, written as they stand.
std::string xml_plist(const std::string& members) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         members + "</dict></plist>\n";
}

TEST_F(InstalledCopies, ReadBundleInfoReadsTheInfoPlistItself) {
  const std::string id = "<key>CFBundleIdentifier</key><string>app.ambrel</string>";
  const std::string version = "<key>CFBundleShortVersionString</key><string>1.2.3</string>";
  struct Row {
    std::string what;
    std::function<void(const std::filesystem::path& plist)> make;
    std::string error;  // empty: reads as app.ambrel 1.2.3
  };
  const auto write = [](const std::string& bytes) {
    return [bytes](const std::filesystem::path& plist) {
      std::filesystem::create_directories(plist.parent_path());
      std::ofstream(plist, std::ios::binary) << bytes;
    };
  };
  const std::vector<Row> rows = {
      {"XML", write(xml_plist(id + version)), ""},
      // Real apps carry dates and data; a reader that converts the whole list to JSON refuses
      // them, and the app's updates would be refused for ever.
      {"XML with a date and data",
       write(xml_plist("<key>Built</key><date>2026-01-02T03:04:05Z</date>"
                       "<key>Blob</key><data>AAEC</data>" +
                       id + version)),
       ""},
      {"binary",
       [](const std::filesystem::path& plist) {
         testing::write_plist(
             plist, {{"CFBundleIdentifier", "app.ambrel"}, {"CFBundleShortVersionString", "1.2.3"}},
             testing::PlistFormat::binary);
       },
       ""},
      {"root not a dictionary",
       write("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>app.ambrel</string>"
             "</array></plist>"),
       "Info.plist has no CFBundleIdentifier"},
      {"no identifier", write(xml_plist(version)), "Info.plist has no CFBundleIdentifier"},
      {"identifier not a string",
       write(xml_plist("<key>CFBundleIdentifier</key><integer>7</integer>" + version)),
       "Info.plist has no CFBundleIdentifier"},
      {"no version", write(xml_plist(id)), "Info.plist has no CFBundleShortVersionString"},
      {"version a number",
       write(xml_plist(id + "<key>CFBundleShortVersionString</key><real>1.5</real>")),
       "Info.plist has no CFBundleShortVersionString"},
      {"not a property list", write("not a property list"), "Info.plist is not a property list"},
      {"empty", write(""), "Info.plist is not a property list"},
      {"missing", [](const std::filesystem::path&) {},
       "Info.plist cannot be read: No such file or directory (os error 2)"},
      {"a folder",
       [](const std::filesystem::path& plist) { std::filesystem::create_directories(plist); },
       "Info.plist is not a regular file"},
      // Neither hangs nor is read.
      {"a pipe",
       [](const std::filesystem::path& plist) {
         std::filesystem::create_directories(plist.parent_path());
         ASSERT_EQ(::mkfifo(plist.c_str(), 0600), 0);
       },
       "Info.plist is not a regular file"},
      {"larger than any Info.plist",
       write(xml_plist(id + version) + std::string(16 * 1024 * 1024, ' ')),
       "Info.plist is larger than 16 MiB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto app = temp / "apps" / (row.what + ".app");
    row.make(app / "Contents" / "Info.plist");
    const auto info = read_bundle_info(app);
    if (row.error.empty()) {
      ASSERT_TRUE(info.has_value()) << info.error();
      EXPECT_EQ(info->bundle_id, "app.ambrel");
      EXPECT_EQ(info->version, "1.2.3");
    } else {
      ASSERT_FALSE(info.has_value());
      EXPECT_EQ(info.error(), row.error);
    }
  }
}

TEST_F(InstalledCopies, InstalledVersion) {
  struct Row {
    std::string what;
    std::function<void()> make;
    std::optional<std::string> version;
  };
  const auto valid = std::map<std::string, std::string>{{"CFBundleIdentifier", "app.ambrel"},
                                                        {"CFBundleShortVersionString", "2.0.1"}};
  const auto elsewhere = temp / "elsewhere" / "Ambrel.app";
  const std::vector<Row> rows = {
      {"no copy", [] {}, std::nullopt},
      {"a copy", [&] { make_app(root / "Ambrel.app", valid); }, "2.0.1"},
      {"a link to an application folder",
       [&] {
         make_app(elsewhere, valid);
         std::filesystem::create_directory_symlink(elsewhere, root / "Ambrel.app");
       },
       "2.0.1"},
      {"a dangling link",
       [&] { std::filesystem::create_directory_symlink(temp / "gone", root / "Ambrel.app"); },
       std::nullopt},
      {"a plain file", [&] { std::ofstream(root / "Ambrel.app") << "x"; }, std::nullopt},
      {"a folder without Info.plist",
       [&] { std::filesystem::create_directories(root / "Ambrel.app" / "Contents"); },
       std::nullopt},
      {"an Info.plist without a version",
       [&] {
         make_app(root / "Ambrel.app", {{"CFBundleIdentifier", "app.ambrel"}});
       },
       std::nullopt},
      {"a copy under another name only", [&] { make_app(root / "Ambrel 2.app", valid); },
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(temp / "elsewhere");
    std::filesystem::create_directories(root);
    row.make();
    EXPECT_EQ(installed_version(root, entry), row.version);
  }
}

TEST_F(InstalledCopies, ToolStatusFor) {
  make_app(root / "Ambrel.app",
           {{"CFBundleIdentifier", "app.ambrel"}, {"CFBundleShortVersionString", "1.4.0"}});
  const std::string unreachable =
      "Could not reach the server. Check the internet connection and try again.";

  const auto failed = tool_status_for(ListedTool{entry, fail(unreachable)}, root);
  EXPECT_EQ(failed.status, "unavailable");
  EXPECT_EQ(failed.installed, "1.4.0");
  EXPECT_EQ(failed.error, unreachable);
  EXPECT_FALSE(failed.latest.has_value());
  EXPECT_FALSE(failed.size.has_value());

  const Release release{"1.10.0", "Ambrel-1.10.0-macOS-x64.dmg", "https://x/", "", 4096};
  const auto update = tool_status_for(ListedTool{entry, release}, root);
  EXPECT_EQ(update.status, "update_available");
  EXPECT_EQ(update.installed, "1.4.0");
  EXPECT_EQ(update.latest, "1.10.0");
  EXPECT_EQ(update.size, 4096u);
  EXPECT_FALSE(update.error.has_value());

  AppEntry other = entry;
  other.bundle_name = "Dovrik.app";
  const auto fresh = tool_status_for(ListedTool{other, release}, root);
  EXPECT_EQ(fresh.status, "not_installed");
  EXPECT_FALSE(fresh.installed.has_value());
  EXPECT_EQ(fresh.latest, "1.10.0");
}

}  // namespace
}  // namespace tolvane
