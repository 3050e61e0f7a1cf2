#include "trust/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plist_files.h"
#include "temp_folder.h"

namespace tolvane {
namespace {

using testing::make_app;
using testing::TempFolder;
using testing::write_script;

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

TEST_F(InstalledCopies, ReadBundleInfoThroughPlutil) {
  const auto app = make_app(root / "Ambrel.app", {{"CFBundleIdentifier", "app.ambrel"},
                                                  {"CFBundleShortVersionString", "1.2.3"},
                                                  {"CFBundleName", "Ambrel"}});
  const auto info = read_bundle_info(tools, app);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->bundle_id, "app.ambrel");
  EXPECT_EQ(info->version, "1.2.3");
}

TEST_F(InstalledCopies, ReadBundleInfoFailures) {
  struct Row {
    std::string what;
    std::string plutil_output;  // printed by a scripted plutil
    std::string error;
  };
  const std::vector<Row> rows = {
      {"not an object", R"(["app.ambrel"])", "Info.plist has no CFBundleIdentifier"},
      {"no identifier", R"({"CFBundleShortVersionString":"1.0.0"})",
       "Info.plist has no CFBundleIdentifier"},
      {"identifier not a string", R"({"CFBundleIdentifier":7,"CFBundleShortVersionString":"1"})",
       "Info.plist has no CFBundleIdentifier"},
      {"no version", R"({"CFBundleIdentifier":"app.ambrel"})",
       "Info.plist has no CFBundleShortVersionString"},
      {"version a number", R"({"CFBundleIdentifier":"app.ambrel","CFBundleShortVersionString":1})",
       "Info.plist has no CFBundleShortVersionString"},
  };
  ToolPaths scripted = tools;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    scripted.plutil = write_script(temp / "plutil", "printf '%s' '" + row.plutil_output + "'");
    const auto info = read_bundle_info(scripted, root / "Ambrel.app");
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), row.error);
  }

  scripted.plutil = write_script(temp / "plutil", "echo 'not json'");
  const auto garbage = read_bundle_info(scripted, root / "Ambrel.app");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().starts_with("[json.exception.parse_error")) << garbage.error();

  scripted.plutil = temp / "no-such-plutil";
  const auto missing_tool = read_bundle_info(scripted, root / "Ambrel.app");
  ASSERT_FALSE(missing_tool.has_value());
  EXPECT_EQ(missing_tool.error(),
            (temp / "no-such-plutil").string() + ": No such file or directory (os error 2)");

  // The real stand-in on a folder without Info.plist: its path, a blank and its message.
  std::filesystem::create_directories(root / "Empty.app");
  const auto plist = (root / "Empty.app" / "Contents" / "Info.plist").string();
  const auto no_plist = read_bundle_info(tools, root / "Empty.app");
  ASSERT_FALSE(no_plist.has_value());
  EXPECT_EQ(no_plist.error(),
            tools.plutil.string() + " " + plist +
                ": file does not exist or is not readable or is not a regular file (Error "
                "Domain=NSCocoaErrorDomain Code=260 \"The file couldn't be opened because there "
                "is no such file.\")");
}

TEST_F(InstalledCopies, AsksPlutilForJsonOfTheInfoPlist) {
  ToolPaths scripted = tools;
  scripted.plutil = write_script(
      temp / "plutil",
      R"(printf '{"CFBundleIdentifier":"%s %s %s %s","CFBundleShortVersionString":"%s"}' "$@")");
  const auto info = read_bundle_info(scripted, root / "Ambrel.app");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->bundle_id, "-convert json -o -");
  EXPECT_EQ(info->version, (root / "Ambrel.app" / "Contents" / "Info.plist").string());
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
    EXPECT_EQ(installed_version(tools, root, entry), row.version);
  }
}

TEST_F(InstalledCopies, ToolStatusFor) {
  make_app(root / "Ambrel.app",
           {{"CFBundleIdentifier", "app.ambrel"}, {"CFBundleShortVersionString", "1.4.0"}});
  const std::string unreachable =
      "Could not reach the server. Check the internet connection and try again.";

  const auto failed = tool_status_for(tools, ListedTool{entry, fail(unreachable)}, root);
  EXPECT_EQ(failed.status, "unavailable");
  EXPECT_EQ(failed.installed, "1.4.0");
  EXPECT_EQ(failed.error, unreachable);
  EXPECT_FALSE(failed.latest.has_value());
  EXPECT_FALSE(failed.size.has_value());

  const Release release{"1.10.0", "Ambrel-1.10.0-macOS-x64.dmg", "https://x/", "", 4096};
  const auto update = tool_status_for(tools, ListedTool{entry, release}, root);
  EXPECT_EQ(update.status, "update_available");
  EXPECT_EQ(update.installed, "1.4.0");
  EXPECT_EQ(update.latest, "1.10.0");
  EXPECT_EQ(update.size, 4096u);
  EXPECT_FALSE(update.error.has_value());

  AppEntry other = entry;
  other.bundle_name = "Dovrik.app";
  const auto fresh = tool_status_for(tools, ListedTool{other, release}, root);
  EXPECT_EQ(fresh.status, "not_installed");
  EXPECT_FALSE(fresh.installed.has_value());
  EXPECT_EQ(fresh.latest, "1.10.0");
}

}  // namespace
}  // namespace tolvane
