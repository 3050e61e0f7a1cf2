#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/kept_list.h"
#include "install/verify_installed.h"
#include "install_fixture.h"
#include "trust/release.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppPlan;
using testing::StoreTool;

constexpr const char* kTeam = "TEAMA12345";

// One tool of the signed list and what lies at its place in the install folder.
struct Row {
  std::string id;
  std::string listed_version;        // the signed release; empty: its manifest is gone
  std::optional<AppPlan> installed;  // none: nothing at its place
  enum class After { nothing, change_a_file, drop_info_plist } after = After::nothing;
  std::string verdict;
  std::string detail;  // {root}, {codesign} and {spctl} stand for their paths
};

class VerifyTest : public testing::InstallRunTest {
 protected:
  // Publishes every row's tool and lays out the install folder as the rows say.
  void prepare(const std::vector<Row>& rows) {
    std::vector<StoreTool> tools_listed;
    for (const auto& row : rows) {
      StoreTool t;
      t.id = row.id;
      t.name = name_of(row.id);
      t.bundle_name = t.name + ".app";
      t.version = row.listed_version.empty() ? "1.0.0" : row.listed_version;
      t.package = "the package is never fetched";
      tools_listed.push_back(t);
    }
    store.publish(tools_listed);
    for (const auto& row : rows) {
      if (row.listed_version.empty())
        store.server().remove("/packages/" + row.id + "/release.json");
      if (!row.installed) continue;
      AppPlan app = *row.installed;
      app.bundle_name = name_of(row.id) + ".app";
      app.bundle_id = "app." + row.id;
      const fs::path folder = testing::build_app(root, app);
      if (row.after == Row::After::change_a_file) {
        std::ofstream(folder / "Contents/MacOS" / app.executable, std::ios::app) << "# more\n";
      } else if (row.after == Row::After::drop_info_plist) {
        fs::remove(folder / "Contents/Info.plist");
      }
    }
  }
  static std::string name_of(const std::string& id) {
    std::string name = id;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
  }
  std::string expand(std::string text) const {
    for (const auto& [key, value] :
         std::map<std::string, std::string>{{"{root}", root.string()},
                                            {"{codesign}", tools.codesign.string()},
                                            {"{spctl}", tools.spctl.string()}}) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }
  Result<std::vector<ToolVerdict>> verify(const std::vector<std::string>& ids,
                                          const std::string& pin = kTeam) {
    return verify_installed(VerifyContext{.data_dir = data,
                                          .home = home,
                                          .store = store.factory(),
                                          .tools = tools,
                                          .team_id = pin},
                            ids);
  }
  // Every entry below the test's folder but the list verify keeps: its kind, mode, size, time
  // and content.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(dir.path());
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == kept_list_path(data, "stable").parent_path()) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
#if defined(__APPLE__)  // macOS has st_mtimespec, not st_mtim
      const timespec& modified = st.st_mtimespec;
#else
      const timespec& modified = st.st_mtim;
#endif
      std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                          std::to_string(modified.tv_sec) + "." + std::to_string(modified.tv_nsec);
      if (S_ISREG(st.st_mode)) facts += " " + testing::read_text(it->path());
      seen[it->path().string()] = facts;
    }
    return seen;
  }
};

const AppPlan signed_by_team{.team = kTeam};

// The rows whose apps can be built on this system (on a Mac: those signed ad hoc).
std::vector<Row> buildable(std::vector<Row> rows) {
  std::erase_if(rows, [](const Row& row) {
    return row.installed && testing::skip_row_here(row.id, *row.installed);
  });
  return rows;
}

std::vector<Row> every_verdict() {
  using After = Row::After;
  return {
      {"ambrel", "1.4.0", AppPlan{.version = "1.4.0", .team = kTeam}, After::nothing, "ok",
       "Ambrel 1.4.0 is the signed release."},
      {"tessary", "2.1.0", AppPlan{.version = "2.0.1", .team = kTeam}, After::nothing, "outdated",
       "Tessary 2.0.1 is older than the signed release 2.1.0."},
      {"lumbra", "0.9.0", AppPlan{.version = "0.10.0", .team = kTeam}, After::nothing, "newer",
       "Lumbra 0.10.0 is newer than the signed release 0.9.0."},
      // Refused before the team is read: the same verdict for an app signed ad hoc.
      {"dovrik", "3.2.0", AppPlan{.version = "3.2.0"}, After::change_a_file, "modified",
       "The app's signature does not verify ({codesign} {root}/Dovrik.app: a sealed resource is "
       "missing or invalid; file modified: {root}/Dovrik.app/Contents/MacOS/run)."},
      {"brisk", "1.0.0", AppPlan{}, After::drop_info_plist, "modified",
       "Brisk.app is in the install folder but is not a readable app (Info.plist cannot be read: "
       "No such file or directory (os error 2))."},
      {"kelvo", "1.0.0", AppPlan{.ticket = false, .team = kTeam}, After::nothing, "rejected",
       "macOS does not accept this app (not notarized?) ({spctl} {root}/Kelvo.app: rejected)."},
      {"orvik", "1.0.0", AppPlan{.team = "OTHER67890"}, After::nothing, "other_team",
       "The app is signed by another developer (OTHER67890, not TEAMA12345)."},
      {"plumb", "1.0.0", AppPlan{}, After::nothing, "other_team",
       "The app is signed by another developer (not signed by a developer, not TEAMA12345)."},
      {"quill", "", signed_by_team, After::nothing, "unavailable", "{manifest error}"},
      {"nessel", "1.0.0", std::nullopt, After::nothing, "not_installed",
       "Nessel is not in {root}."},
  };
}

TEST_F(VerifyTest, EachVerdictFromAPreparedInstallFolder) {
  const std::vector<Row> rows = buildable(every_verdict());
  prepare(rows);
  fs::create_directories(data / "downloads");

  // Named: every one, in the order given, and an id the list does not carry.
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  ids.push_back("stranger");
  // The first run keeps the list; from then on, nothing else changes.
  ASSERT_TRUE(verify({}));
  EXPECT_TRUE(fs::is_regular_file(kept_list_path(data, "stable")));
  const auto before = snapshot();
  const auto named = verify(ids);
  ASSERT_TRUE(named) << named.error();
  ASSERT_EQ(named->size(), rows.size() + 1);
  // The tool whose manifest is gone (where its row could be built) carries the sentence the
  // list load gives it.
  auto listed = load_tools(store.factory()(), "stable");
  ASSERT_TRUE(listed) << listed.error();
  std::string manifest_error;
  for (const auto& tool : *listed) {
    if (tool.entry.id == "quill" && !tool.release) manifest_error = tool.release.error();
  }
  const bool manifest_gone = std::any_of(rows.begin(), rows.end(),
                                         [](const Row& row) { return row.listed_version.empty(); });
  ASSERT_EQ(manifest_error.empty(), !manifest_gone);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    const ToolVerdict& v = (*named)[i];
    EXPECT_EQ(v.id, rows[i].id);
    EXPECT_EQ(v.verdict, rows[i].verdict);
    EXPECT_EQ(v.detail,
              rows[i].detail == "{manifest error}" ? manifest_error : expand(rows[i].detail));
  }
  EXPECT_EQ(named->back().id, "stranger");
  EXPECT_EQ(named->back().verdict, "not_listed");
  EXPECT_EQ(named->back().detail, "Not in the signed list.");

  // Unnamed: the installed ones only, in list order; the same verdicts.
  const auto all = verify({});
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> seen, expected;
  for (const auto& v : *all) seen.push_back(v.id + " " + v.verdict);
  for (const auto& row : rows) {
    if (row.installed) expected.push_back(row.id + " " + row.verdict);
  }
  EXPECT_EQ(seen, expected);

  // It never changes anything: not the install folder, the data folder nor the settings.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(VerifyTest, WithoutAPinAnyDevelopersSignatureWillDoAndNoDisplayIsRun) {
  const fs::path log = dir / "codesign.log";
  tools.codesign = testing::logging_tool(dir / "bin/codesign", tools.codesign, log);
  const std::vector<Row> rows =
      buildable({{"orvik", "1.0.0", AppPlan{.team = "OTHER67890"}, Row::After::nothing, "", ""},
                 {"plumb", "1.0.0", AppPlan{}, Row::After::nothing, "", ""}});
  prepare(rows);
  const auto verdicts = verify({}, "");
  ASSERT_TRUE(verdicts) << verdicts.error();
  ASSERT_EQ(verdicts->size(), rows.size());
  for (const auto& v : *verdicts) EXPECT_EQ(v.verdict, "ok") << v.id;
  EXPECT_EQ(testing::read_text(log).find("-d "), std::string::npos) << testing::read_text(log);
}

TEST_F(VerifyTest, AListThatCannotBeHadIsTheAnswerAndNothingIsCreated) {
  prepare({{"ambrel", "1.0.0", std::nullopt, Row::After::nothing, "", ""}});
  store.server().remove("/packages/latest-stable.json");
  fs::remove_all(root);
  const auto verdicts = verify({"ambrel"});
  ASSERT_FALSE(verdicts);
  EXPECT_FALSE(verdicts.error().empty());
  // The user's Applications folder is not made by a check that changes nothing.
  store.publish({});
  const auto none = verify({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace tolvane
