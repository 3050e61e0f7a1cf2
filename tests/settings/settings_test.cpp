#include "settings/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/executable_path.h"
#include "settings/login_item.h"
#include "temp_folder.h"

namespace tolvane {

void PrintTo(const Settings& s, std::ostream* os) {
  *os << to_json(s).dump();
}

namespace {

using testing::TempFolder;

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Settings make(bool keep, std::string channel, std::string location, bool login, std::string theme) {
  return Settings{keep, std::move(channel), std::move(location), login, std::move(theme)};
}

const Settings kDefaults = default_settings();
const Settings kStored = make(true, "early", "user", true, "dark");
constexpr const char* kStoredText =
    R"({"keep_apps_updated": true, "channel": "early", "install_location": "user", )"
    R"("start_at_login": true, "theme": "dark"})";

TEST(Settings, DefaultsAreTheDocumentedOnes) {
  EXPECT_EQ(default_settings(), make(false, "stable", "system", false, "system"));
  EXPECT_TRUE(is_valid_settings(default_settings()));
}

TEST(Settings, ValidityComparesValuesByteForByte) {
  struct Case {
    Settings settings;
    bool valid;
  };
  const std::vector<Case> cases = {
      {make(false, "early", "user", false, "light"), true},
      {make(true, "stable", "system", true, "dark"), true},
      {make(false, "Stable", "system", false, "system"), false},
      {make(false, "stable ", "system", false, "system"), false},
      {make(false, "", "system", false, "system"), false},
      {make(false, "stable", "User", false, "system"), false},
      {make(false, "stable", "home", false, "system"), false},
      {make(false, "stable", "system", false, "Dark"), false},
      {make(false, "stable", "system", false, "auto"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.channel + "/" + c.settings.install_location + "/" + c.settings.theme);
    EXPECT_EQ(is_valid_settings(c.settings), c.valid);
  }
}

TEST(Settings, FileTextIsExact) {
  EXPECT_EQ(settings_file_text(default_settings()),
            "{\n"
            "  \"keep_apps_updated\": false,\n"
            "  \"channel\": \"stable\",\n"
            "  \"install_location\": \"system\",\n"
            "  \"start_at_login\": false,\n"
            "  \"theme\": \"system\"\n"
            "}");
  EXPECT_EQ(settings_file_text(kStored),
            "{\n"
            "  \"keep_apps_updated\": true,\n"
            "  \"channel\": \"early\",\n"
            "  \"install_location\": \"user\",\n"
            "  \"start_at_login\": true,\n"
            "  \"theme\": \"dark\"\n"
            "}");
}

TEST(Settings, ReadingAFileGivesTheRecordOrTheDefaults) {
  struct Case {
    std::string name;
    std::string text;
    Settings expected;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Case> cases = {
      {"all five", kStoredText, kStored},
      {"as written by a save", settings_file_text(kStored), kStored},
      {"optional members left out",
       R"({"keep_apps_updated": true, "channel": "early", "install_location": "user"})",
       make(true, "early", "user", false, "system")},
      {"members in another order",
       R"({"theme": "light", "install_location": "system", "channel": "stable",
           "keep_apps_updated": false})",
       make(false, "stable", "system", false, "light")},
      {"white space around", std::string(" \t\r\n") + kStoredText + " \t\r\n", kStored},
      {"extra null", R"({"x": null, "keep_apps_updated": true, "channel": "early",
           "install_location": "user", "start_at_login": true, "theme": "dark"})",
       kStored},
      {"extra of every type", R"({"a": 1, "b": -2.5, "c": "t", "d": [1, {"channel": 3}],
           "e": {"channel": "x", "channel": "y"}, "f": false, "keep_apps_updated": true,
           "channel": "early", "install_location": "user", "start_at_login": true,
           "theme": "dark"})",
       kStored},
      {"extra member repeated", R"({"x": 1, "x": 2, "keep_apps_updated": true,
           "channel": "early", "install_location": "user", "start_at_login": true,
           "theme": "dark"})",
       kStored},
      // A single bad value throws away the four good ones too.
      {"bad channel, other four fine", R"({"keep_apps_updated": true, "channel": "beta",
           "install_location": "user", "start_at_login": true, "theme": "dark"})",
       kDefaults},
      {"channel in capitals", R"({"keep_apps_updated": true, "channel": "Early",
           "install_location": "user"})",
       kDefaults},
      {"theme with a blank", R"({"keep_apps_updated": true, "channel": "early",
           "install_location": "user", "theme": "dark "})",
       kDefaults},
      {"bad install location", R"({"keep_apps_updated": true, "channel": "early",
           "install_location": "home"})",
       kDefaults},
      {"byte-order mark", bom + kStoredText, kDefaults},
      {"trailing text", std::string(kStoredText) + " x", kDefaults},
      {"second value", std::string(kStoredText) + " {}", kDefaults},
      {"trailing form feed", std::string(kStoredText) + "\f", kDefaults},
      {"trailing NUL", std::string(kStoredText) + std::string(1, '\0'), kDefaults},
      {"NUL then text", std::string(kStoredText) + std::string(1, '\0') + "junk", kDefaults},
      {"empty file", "", kDefaults},
      {"not JSON", "keep_apps_updated = true", kDefaults},
      {"truncated", std::string(kStoredText).substr(0, 40), kDefaults},
      {"array", "[]", kDefaults},
      {"string", R"("stable")", kDefaults},
      {"required member repeated", R"({"keep_apps_updated": true, "channel": "early",
           "channel": "early", "install_location": "user"})",
       kDefaults},
      {"optional member repeated", R"({"keep_apps_updated": true, "channel": "early",
           "install_location": "user", "theme": "dark", "theme": "dark"})",
       kDefaults},
      {"repeat spelled with an escape", R"({"keep_apps_updated": true, "channel": "early",
           "chann\u0065l": "early", "install_location": "user"})",
       kDefaults},
      {"missing keep_apps_updated", R"({"channel": "early", "install_location": "user"})",
       kDefaults},
      {"missing channel", R"({"keep_apps_updated": true, "install_location": "user"})", kDefaults},
      {"missing install_location", R"({"keep_apps_updated": true, "channel": "early"})", kDefaults},
      {"boolean as text", R"({"keep_apps_updated": "true", "channel": "early",
           "install_location": "user"})",
       kDefaults},
      {"boolean as number", R"({"keep_apps_updated": 1, "channel": "early",
           "install_location": "user"})",
       kDefaults},
      {"channel as number", R"({"keep_apps_updated": true, "channel": 1,
           "install_location": "user"})",
       kDefaults},
      {"null start_at_login", R"({"keep_apps_updated": true, "channel": "early",
           "install_location": "user", "start_at_login": null})",
       kDefaults},
      {"null theme", R"({"keep_apps_updated": true, "channel": "early",
           "install_location": "user", "theme": null})",
       kDefaults},
      {"null required member", R"({"keep_apps_updated": null, "channel": "early",
           "install_location": "user"})",
       kDefaults},
      {"theme as array", R"({"keep_apps_updated": true, "channel": "early",
           "install_location": "user", "theme": ["dark"]})",
       kDefaults},
      {"invalid UTF-8 in a text",
       "{\"keep_apps_updated\": true, \"channel\": \"early\", "
       "\"install_location\": \"user\", \"x\": \"\xFF\"}",
       kDefaults},
      {"deep nesting in an extra member",
       R"({"keep_apps_updated": true, "channel": "early", "install_location": "user", "x": )" +
           std::string(100000, '[') + std::string(100000, ']') + "}",
       kDefaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    write_file(dir / "settings.json", c.text);
    EXPECT_EQ(load_settings(dir.path()), c.expected);
    // Reading never repairs or rewrites the file.
    EXPECT_EQ(read_file(dir / "settings.json"), c.text);
  }
}

TEST(Settings, MissingOrUnreadableFileGivesTheDefaultsAndCreatesNothing) {
  TempFolder dir;
  EXPECT_EQ(load_settings(dir / "absent"), kDefaults);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_EQ(load_settings(dir.path()), kDefaults);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));

  std::filesystem::create_directory(dir / "settings.json");
  EXPECT_EQ(load_settings(dir.path()), kDefaults);

  // Neither a pipe without a writer nor an endless device may hang the reader.
  TempFolder fifo_dir;
  ASSERT_EQ(::mkfifo((fifo_dir / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(load_settings(fifo_dir.path()), kDefaults);
  TempFolder device_dir;
  std::filesystem::create_symlink("/dev/zero", device_dir / "settings.json");
  EXPECT_EQ(load_settings(device_dir.path()), kDefaults);
}

TEST(Settings, ReaderRulesAreSharedWithTheCommandArgument) {
  EXPECT_EQ(settings_from_json(nlohmann::json::parse(kStoredText)), kStored);
  // The reader checks members and types, not values: validity is the writer's job.
  EXPECT_EQ(settings_from_json(nlohmann::json::parse(
                R"({"keep_apps_updated": false, "channel": "x", "install_location": "y"})")),
            make(false, "x", "y", false, "system"));
  EXPECT_EQ(settings_from_json(nlohmann::json::parse(R"({"channel": "stable"})")), std::nullopt);
  EXPECT_EQ(settings_from_json(nlohmann::json(nullptr)), std::nullopt);
  EXPECT_EQ(to_json(kStored).dump(),
            R"({"keep_apps_updated":true,"channel":"early","install_location":"user",)"
            R"("start_at_login":true,"theme":"dark"})");
}

TEST(Settings, SaveWritesTheExactTextAndReadsBack) {
  TempFolder dir;
  const auto data_dir = dir / "Library" / "Application Support" / "com.tolvane.app";
  ASSERT_TRUE(save_settings(data_dir, kStored));
  EXPECT_EQ(read_file(data_dir / "settings.json"), settings_file_text(kStored));
  EXPECT_EQ(load_settings(data_dir), kStored);

  // A longer old file is truncated, not overlaid.
  write_file(data_dir / "settings.json", std::string(500, ' ') + kStoredText);
  ASSERT_TRUE(save_settings(data_dir, default_settings()));
  EXPECT_EQ(read_file(data_dir / "settings.json"), settings_file_text(default_settings()));
}

TEST(Settings, ReadsDuringSavesSeeOneOfTheSavedRecords) {
  TempFolder dir;
  const Settings first = make(true, "early", "user", false, "dark");
  const Settings second = make(false, "early", "user", false, "light");
  ASSERT_TRUE(save_settings(dir.path(), first));
  std::atomic<bool> saving{true};
  std::thread saver([&] {
    for (int i = 0; i < 200; ++i) (void)save_settings(dir.path(), i % 2 == 0 ? second : first);
    saving = false;
  });
  int reads = 0, defaults = 0;
  while (saving) {
    const Settings seen = load_settings(dir.path());
    ++reads;
    if (seen != first && seen != second) ++defaults;
  }
  saver.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(defaults, 0) << "of " << reads << " reads";
  EXPECT_EQ(load_settings(dir.path()), first);
}

std::vector<std::string> temporaries_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".settings.json.tmp-")) names.push_back(name);
  }
  return names;
}

mode_t mode_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// A save killed between writing its temporary file and renaming it leaves that file; the next
// save removes it, and leaves alone the file of a save still under way.
TEST(Settings, TheNextSaveRemovesWhatAKilledSaveLeft) {
  TempFolder dir;
  ASSERT_TRUE(save_settings(dir.path(), kStored));
  bool left = false;
  for (int attempt = 0; attempt < 400 && !left; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)save_settings(dir.path(), kStored);
    }
    ::usleep(static_cast<useconds_t>(300 + (attempt * 997) % 4000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    left = !temporaries_in(dir.path()).empty();
  }
  ASSERT_TRUE(left) << "no kill landed between a save's write and its rename";

  // A save under way holds its file locked.
  const auto live = dir / ".settings.json.tmp-1-2-3";
  const int fd = ::open(live.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(save_settings(dir.path(), kDefaults));
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{live.filename().string()});
  EXPECT_EQ(load_settings(dir.path()), kDefaults);
  ::close(fd);
  ASSERT_TRUE(save_settings(dir.path(), kStored));
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

// Saves at the same time each sweep, and none takes the file of another.
TEST(Settings, ConcurrentSavesAllSucceed) {
  TempFolder dir;
  std::atomic<int> failed{0};
  const auto saver = [&](const Settings& settings) {
    for (int i = 0; i < 150; ++i) failed += save_settings(dir.path(), settings) ? 0 : 1;
  };
  std::thread a(saver, kStored), b(saver, kDefaults);
  a.join();
  b.join();
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST(Settings, ASavedFileKeepsTheModeItHad) {
  TempFolder dir;
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(save_settings(dir.path(), kStored));
  EXPECT_EQ(mode_of(dir / "settings.json"), 0644);
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod((dir / "settings.json").c_str(), mode), 0);
    ASSERT_TRUE(save_settings(dir.path(), kDefaults));
    EXPECT_EQ(mode_of(dir / "settings.json"), mode);
    EXPECT_EQ(load_settings(dir.path()), kDefaults);
  }
  ::umask(mask);
}

TEST(Settings, SaveRefusesInvalidRecordsAndWritesNothing) {
  TempFolder dir;
  const auto data_dir = dir / "data";
  const auto saved = save_settings(data_dir, make(false, "stable", "system", false, "blue"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Invalid settings.");
  EXPECT_FALSE(std::filesystem::exists(data_dir));
}

TEST(Settings, SaveReportsSystemErrors) {
  TempFolder dir;
  write_file(dir / "file", "x");
  const auto below_file = save_settings(dir / "file" / "data", kStored);
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");

  std::filesystem::create_directories(dir / "data" / "settings.json");
  const auto onto_folder = save_settings(dir / "data", kStored);
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
}

TEST(Settings, InstallRootFollowsTheLocation) {
  TempFolder dir;
  EXPECT_EQ(resolve_install_root(make(false, "stable", "system", false, "system"), dir.path()),
            "/Applications");
  EXPECT_FALSE(std::filesystem::exists(dir / "Applications"));

  EXPECT_EQ(resolve_install_root(kStored, dir.path()), dir / "Applications");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Applications"));
  // Deleted between reads: it comes back.
  std::filesystem::remove(dir / "Applications");
  EXPECT_EQ(resolve_install_root(kStored, dir.path()), dir / "Applications");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Applications"));
}

TEST(Settings, InstallRootIgnoresAFolderItCannotMake) {
  TempFolder dir;
  write_file(dir / "home", "not a folder");
  EXPECT_EQ(resolve_install_root(kStored, dir / "home"), dir / "home" / "Applications");
}

TEST(Settings, InstallRootWithoutHomeIsRelative) {
  TempFolder dir;
  const testing::CwdGuard cwd(dir.path());
  EXPECT_EQ(resolve_install_root(kStored, std::nullopt), std::filesystem::path("Applications"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Applications"));
}

// set_settings against a temporary home, with the executable path chosen by each test.
class SetSettings : public ::testing::Test {
 protected:
  SaveEnvironment environment_for(std::filesystem::path program) const {
    return {.home = [home = home_] { return std::optional<std::filesystem::path>(home); },
            .executable = [program] { return Result<std::filesystem::path>(program); }};
  }
  std::filesystem::path installed_program() const {
    return dir_ / "Applications" / "Tolvane.app" / "Contents" / "MacOS" / "tolvane";
  }

  TempFolder dir_;
  std::filesystem::path home_ = dir_ / "home";
  std::filesystem::path data_dir_ = dir_ / "data";
  std::filesystem::path agent_ = login_item_path(home_);
};

TEST_F(SetSettings, InvalidRecordTouchesNeitherFileNorLoginItem) {
  ASSERT_TRUE(set_settings(data_dir_, kStored, environment_for(installed_program())));
  const std::string agent_text = read_file(agent_);
  ASSERT_FALSE(agent_text.empty());

  // Valid values would have removed the login item; the bad theme stops everything first.
  const auto answer = set_settings(data_dir_, make(false, "stable", "system", false, "Light"),
                                   environment_for(installed_program()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Invalid settings.");
  EXPECT_EQ(read_file(data_dir_ / "settings.json"), settings_file_text(kStored));
  EXPECT_EQ(read_file(agent_), agent_text);
}

TEST_F(SetSettings, WritesAndRemovesTheLoginItemOnEverySave) {
  ASSERT_TRUE(set_settings(data_dir_, kStored, environment_for(installed_program())));
  EXPECT_EQ(read_file(agent_), login_item_text(dir_ / "Applications" / "Tolvane.app"));
  ASSERT_TRUE(set_settings(data_dir_, default_settings(), environment_for(installed_program())));
  EXPECT_FALSE(std::filesystem::exists(agent_));
  EXPECT_EQ(load_settings(data_dir_), default_settings());
}

TEST_F(SetSettings, ErrorsAfterTheSaveLeaveTheSettingsStored) {
  struct Case {
    std::string name;
    SaveEnvironment environment;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"no home",
       {[] { return std::optional<std::filesystem::path>(); },
        [] { return Result<std::filesystem::path>("/x/T.app/Contents/MacOS/t"); }},
       "No home folder."},
      {"no executable path",
       {[home = home_] { return std::optional<std::filesystem::path>(home); },
        [] {
          return Result<std::filesystem::path>(fail("No such file or directory (os error 2)"));
        }},
       "No such file or directory (os error 2)"},
      {"program outside an app folder", environment_for(dir_ / "build" / "tolvane"),
       "Saved, but the login option could not be changed: "
       "Start at login only works from the installed app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data_dir_);
    const auto answer = set_settings(data_dir_, kStored, c.environment);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.answer);
    EXPECT_EQ(load_settings(data_dir_), kStored);
    EXPECT_FALSE(std::filesystem::exists(agent_));
  }
}

TEST_F(SetSettings, LoginItemFailureIsPrefixed) {
  std::filesystem::create_directories(home_);
  write_file(home_ / "Library", "a file where a folder belongs");
  const auto answer = set_settings(data_dir_, kStored, environment_for(installed_program()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Saved, but the login option could not be changed: Not a directory (os error 20)");
  EXPECT_EQ(load_settings(data_dir_), kStored);
}

TEST_F(SetSettings, TheTestProgramIsNotAnInstalledApp) {
  // This test's own executable, which lies in a build folder.
  const auto answer = set_settings(data_dir_, kStored, environment_for(executable_path().value()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Saved, but the login option could not be changed: "
            "Start at login only works from the installed app.");
  EXPECT_TRUE(load_settings(data_dir_).start_at_login);

  SaveEnvironment no_home = environment_for(installed_program());
  no_home.home = [] { return std::optional<std::filesystem::path>(); };
  const auto without_home = set_settings(data_dir_, default_settings(), no_home);
  ASSERT_FALSE(without_home);
  EXPECT_EQ(without_home.error(), "No home folder.");
  EXPECT_EQ(load_settings(data_dir_), default_settings());
}

TEST(ExecutablePath, IsThisTestProgram) {
  const auto program = executable_path();
  ASSERT_TRUE(program) << program.error();
  EXPECT_TRUE(program->is_absolute());
  EXPECT_EQ(program->filename(), "settings_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*program));
}

}  // namespace
}  // namespace tolvane
