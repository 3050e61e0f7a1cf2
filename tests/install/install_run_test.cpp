#include "install/install_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install_fixture.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppPlan;
using testing::InstallRunTest;
using testing::RecordingSink;
using testing::StoreTool;

TEST_F(InstallRunTest, InstallsThenKnowsItIsInstalledThenUpdates) {
  StoreTool v1 = tool("1.0.0");
  store.publish({v1});
  auto r = run_one("ambrel");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.outcome, "installed");
  EXPECT_EQ(r.message, "Installed Ambrel 1.0.0.");
  EXPECT_EQ(sink.milestones(),
            (std::vector<std::string>{"ambrel downloading", "ambrel verifying", "ambrel installing",
                                      "ambrel result installed: Installed Ambrel 1.0.0."}));
  const std::string size = std::to_string(v1.package.size());
  EXPECT_EQ(sink.events[sink.events.size() - 4], "ambrel downloading " + size + " " + size);
  expect_progress_in_place("ambrel");
  EXPECT_EQ(version_at_target(), "1.0.0");
  EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(v1)), 1u);
  expect_clean();
  EXPECT_FALSE(fs::exists(data / "mnt/ambrel"));

  r = run_one("ambrel");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.outcome, "already_installed");
  EXPECT_EQ(r.message, "Ambrel 1.0.0 is already installed.");
  EXPECT_EQ(sink.events,
            std::vector<std::string>{
                "ambrel result already_installed: Ambrel 1.0.0 is already installed."});
  EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(v1)), 1u);

  // The app's own version may carry a suffix; the message names it whole.
  store.publish({tool("1.1.0", AppPlan{.version = "1.1.0-rc1"})});
  r = run_one("ambrel");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.outcome, "updated");
  EXPECT_EQ(r.message, "Updated Ambrel from 1.0.0 to 1.1.0-rc1.");
  EXPECT_EQ(version_at_target(), "1.1.0-rc1");
  expect_clean();
}

TEST_F(InstallRunTest, TheSameIdTwiceIsTriedTwice) {
  StoreTool v1 = tool();
  store.publish({v1});
  auto results = run({"ambrel", "ambrel"});
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].outcome, "installed");
  EXPECT_EQ((*results)[1].outcome, "already_installed");
  EXPECT_TRUE((*results)[1].ok);
  EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(v1)), 1u);
  expect_clean();
}

TEST_F(InstallRunTest, CopiesInPlaceThatEndTheAttemptBeforeAnyDownload) {
  StoreTool v1 = tool("1.0.0");
  store.publish({v1});
  install_copy("1.2.0");
  // Files a killed attempt left go at the start of the next one, however that one ends.
  const fs::path leftover = data / "downloads" / ("ambrel." + testing::InstallStore::file_name(v1));
  fs::create_directories(leftover.parent_path());
  std::ofstream(leftover.string() + ".part") << "part of a package";
  std::ofstream(leftover) << "a whole package";
  auto r = run_one("ambrel");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.outcome, "failed");
  EXPECT_EQ(r.message, "A newer Ambrel (1.2.0) is already installed. Nothing was changed.");
  EXPECT_EQ(sink.events.size(), 1u);

  fs::remove_all(root / "Ambrel.app");
  install_copy("0.9.0");
  // Made before the fork: the child of a threaded process may only exec.
  const std::string exe = (root / "Ambrel.app/Contents/MacOS/run").string();
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(200'000);
  r = run_one("ambrel");
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  EXPECT_EQ(r.message, "Quit Ambrel first, then try again. Nothing was changed.");
  EXPECT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(version_at_target(), "0.9.0");
  EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(v1)), 0u);
  expect_clean();
}

TEST_F(InstallRunTest, RefusedPackagesLeaveTheInstallFolderAsItWas) {
  enum class Body { as_published, one_short, one_changed, one_over };
  struct Case {
    const char* name;
    std::vector<AppPlan> apps;
    std::string old_copy;  // empty: none
    Body body;
    std::string message;
    bool verifying;
    bool mount_point_stays;  // the image could not be opened
  };
  const AppPlan good{};
  const std::vector<Case> cases = {
      {"short body",
       {good},
       "",
       Body::one_short,
       "Package size does not match the signed manifest. Refused.",
       true,
       false},
      {"one changed byte",
       {good},
       "0.9.0",
       Body::one_changed,
       "Package SHA-256 does not match the signed manifest. Refused.",
       true,
       false},
      {"one byte over",
       {good},
       "",
       Body::one_over,
       "The download is larger than the signed size. Refused.",
       false,
       false},
      {"no app",
       {},
       "",
       Body::as_published,
       "The package must contain exactly one app; it has 0. Refused.",
       true,
       false},
      {"two apps",
       {good, AppPlan{.bundle_name = "Other.app"}},
       "0.9.0",
       Body::as_published,
       "The package must contain exactly one app; it has 2. Refused.",
       true,
       false},
      {"wrong-case name",
       {AppPlan{.bundle_name = "AMBREL.app"}},
       "",
       Body::as_published,
       "The app inside the package is not the one the signed list names. Refused.",
       true,
       false},
      {"wrong version",
       {AppPlan{.version = "1.0.2"}},
       "",
       Body::as_published,
       "The app inside the package is version 1.0.2, not the 1.0.0 the signed manifest names. "
       "Refused.",
       true,
       false},
      {"different bundle id",
       {AppPlan{.bundle_id = "com.elsewhere"}},
       "0.9.0",
       Body::as_published,
       "A different app already uses that name in the install folder. Nothing was changed.",
       true,
       false},
      {"broken seal",
       {AppPlan{.tamper = true}},
       "0.9.0",
       Body::as_published,
       "The app's signature does not verify ({codesign} {mnt}/Ambrel.app: a sealed resource is "
       "missing or invalid; file modified: {mnt}/Ambrel.app/Contents/Resources/notes.txt). "
       "Refused.",
       true,
       false},
      {"missing ticket",
       {AppPlan{.ticket = false}},
       "",
       Body::as_published,
       "macOS does not accept this app (not notarized?) ({spctl} {mnt}/Ambrel.app: rejected). "
       "Refused.",
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::any_of(c.apps.begin(), c.apps.end(),
                    [&](const AppPlan& app) { return testing::skip_row_here(c.name, app); })) {
      continue;
    }
    fs::remove_all(root / "Ambrel.app");
    if (!c.old_copy.empty()) install_copy(c.old_copy);
    StoreTool t;
    t.package = image(c.apps);
    store.publish({t});
    std::string body = t.package;
    if (c.body == Body::one_short) body.pop_back();
    if (c.body == Body::one_changed) body[body.size() / 2] ^= 0x01;
    if (c.body == Body::one_over) body.push_back('x');
    store.server().serve(testing::InstallStore::package_path(t), body);

    const auto r = run_one("ambrel");
    std::string expected = c.message;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{codesign}", tools.codesign},
          {"{spctl}", tools.spctl},
          {"{mnt}", (data / "mnt/ambrel").string()}}) {
      for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key))
        expected.replace(at, key.size(), value);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.outcome, "failed");
    EXPECT_EQ(r.message, expected);
    std::vector<std::string> milestones = {"ambrel downloading"};
    if (c.verifying) milestones.push_back("ambrel verifying");
    milestones.push_back("ambrel result failed: " + expected);
    EXPECT_EQ(sink.milestones(), milestones);
    expect_progress_in_place("ambrel");
    EXPECT_EQ(version_at_target(), c.old_copy.empty() ? "absent" : c.old_copy);
    EXPECT_FALSE(fs::exists(data / "mnt/ambrel"));
    expect_clean();
  }
}

// An app entry of the image that is a link is no app, wherever it leads: inside the image
// (which ends as a dangling link in the install folder) or to a signed app outside it (whose
// checks would pass for a folder the image does not hold).
TEST_F(InstallRunTest, ALinkedAppInTheImageIsRefused) {
  const fs::path outside = testing::build_app(dir / "outside", AppPlan{});
  struct Case {
    const char* name;
    std::string link_target;
  };
  const std::vector<Case> cases = {
      {"a relative link into the image", "Inner/Ambrel.app"},
      {"an absolute link to an app outside", outside.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image_root = dir / "linked-root";
    fs::remove_all(image_root);
    (void)testing::build_app(image_root / "Inner", AppPlan{});
    fs::create_directory_symlink(c.link_target, image_root / "Ambrel.app");
    testing::write_image(image_root, dir / "linked.iso");
    StoreTool t;
    t.package = testing::read_text(dir / "linked.iso");
    store.publish({t});
    const auto r = run_one("ambrel");
    EXPECT_EQ(r.message, "The package must contain exactly one app; it has 0. Refused.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Ambrel.app")));
    expect_clean();
  }
}

// The pin is checked on the app inside the image, after its signature and before any copy.
TEST_F(InstallRunTest, ThePinnedTeamMustHaveSignedTheApp) {
  struct Case {
    const char* name;
    std::string pin;
    std::optional<std::string> signer;
    std::string old_copy;  // empty: none
    std::string message;
  };
  const std::string installed = "Installed Ambrel 1.0.0.";
  const std::vector<Case> cases = {
      {"pinned team matches", "TEAMA12345", "TEAMA12345", "", installed},
      {"another team", "TEAMA12345", "OTHER67890", "",
       "The app is signed by another developer (OTHER67890, not TEAMA12345). Refused."},
      {"another team over a copy in place", "TEAMA12345", "OTHER67890", "0.9.0",
       "The app is signed by another developer (OTHER67890, not TEAMA12345). Refused."},
      {"ad hoc", "TEAMA12345", std::nullopt, "",
       "The app is signed by another developer (not signed by a developer, not TEAMA12345). "
       "Refused."},
      {"no pin, another team", "", "OTHER67890", "", installed},
      {"no pin, ad hoc", "", std::nullopt, "", installed},
  };
  const fs::path log = dir / "codesign.log";
  tools.codesign = testing::logging_tool(dir / "bin/codesign", tools.codesign, log);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (testing::skip_row_here(c.name, AppPlan{.team = c.signer})) continue;
    fs::remove_all(root / "Ambrel.app");
    fs::remove(log);
    if (!c.old_copy.empty()) install_copy(c.old_copy);
    team = c.pin;
    store.publish({tool("1.0.0", AppPlan{.team = c.signer})});

    const auto r = run_one("ambrel");
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.ok, c.message == installed);
    std::vector<std::string> milestones = {"ambrel downloading", "ambrel verifying"};
    if (r.ok) milestones.push_back("ambrel installing");
    milestones.push_back("ambrel result " + r.outcome + ": " + c.message);
    EXPECT_EQ(sink.milestones(), milestones);
    EXPECT_EQ(version_at_target(), r.ok ? "1.0.0" : (c.old_copy.empty() ? "absent" : c.old_copy));
    // The signature is verified first; with a pin, codesign then holds the app to the team's
    // requirement, and the team is read only to name it in a refusal.
    const std::string app = (data / "mnt/ambrel/Ambrel.app").string();
    std::vector<std::string> calls;
    std::istringstream lines(testing::read_text(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with(" " + app)) calls.push_back(line);  // the staged copy is checked again
    }
    std::vector<std::string> expected = {"--verify --deep --strict " + app};
    if (!c.pin.empty()) {
      expected.push_back(
          "--verify --deep --strict -R =anchor apple generic and certificate leaf[subject.OU] = "
          "\"" +
          c.pin + "\" " + app);
      if (!r.ok) expected.push_back("-d --verbose=2 " + app);
    }
    EXPECT_EQ(calls, expected);
    expect_clean();
  }
}

TEST_F(InstallRunTest, AnImageThatCannotBeOpenedIsNeverDetached) {
  StoreTool t;
  t.package = "not a disk image at all";
  store.publish({t});
  const auto r = run_one("ambrel");
  EXPECT_EQ(r.message, "The package could not be opened (" + tools.hdiutil.string() +
                           " hdiutil: attach failed - image not recognized).");
  EXPECT_TRUE(fs::is_directory(data / "mnt/ambrel"));
  expect_clean();
}

TEST_F(InstallRunTest, ThreeToolsWhereTheSecondFails) {
  StoreTool a = tool();
  StoreTool b;
  b.id = "tessary";
  b.name = "Tessary";
  b.bundle_name = "Tessary.app";
  b.package = image({AppPlan{.bundle_name = "Tessary.app", .bundle_id = "app.tessary"}});
  StoreTool c;
  c.id = "lumbra";
  c.name = "Lumbra";
  c.bundle_name = "Lumbra.app";
  c.package = image({AppPlan{.bundle_name = "Lumbra.app", .bundle_id = "app.lumbra"}});
  store.publish({a, b, c});
  std::string broken = b.package;
  broken[100] ^= 0x01;
  store.server().serve(testing::InstallStore::package_path(b), broken);

  const auto results = run({"ambrel", "tessary", "lumbra"});
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0].message, "Installed Ambrel 1.0.0.");
  EXPECT_EQ((*results)[1].message, "Package SHA-256 does not match the signed manifest. Refused.");
  EXPECT_EQ((*results)[2].message, "Installed Lumbra 1.0.0.");
  EXPECT_EQ(sink.milestones(),
            (std::vector<std::string>{
                "ambrel downloading", "ambrel verifying", "ambrel installing",
                "ambrel result installed: Installed Ambrel 1.0.0.", "tessary downloading",
                "tessary verifying",
                "tessary result failed: Package SHA-256 does not match the signed manifest. "
                "Refused.",
                "lumbra downloading", "lumbra verifying", "lumbra installing",
                "lumbra result installed: Installed Lumbra 1.0.0."}));
  EXPECT_EQ(version_at_target("Tessary.app"), "absent");
  EXPECT_EQ(version_at_target("Lumbra.app"), "1.0.0");
  expect_clean();
}

TEST_F(InstallRunTest, IdsTheListDoesNotCarryAndAListThatFails) {
  StoreTool off = tool();
  off.id = "orvik";
  off.enabled = false;
  store.publish({tool(), off});
  auto results = run({"orvik", "nope"});
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"orvik result failed: Not in the signed list.",
                                                   "nope result failed: Not in the signed list."}));

  results = run({});
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());

  store.server().remove("/packages/latest-stable.json");
  results = run({"ambrel"});
  ASSERT_FALSE(results);
  EXPECT_FALSE(results.error().empty());
  EXPECT_TRUE(sink.events.empty());
  EXPECT_FALSE(fs::exists(root / "Ambrel.app"));
}

TEST_F(InstallRunTest, AMissingInstallFolderIsNamed) {
  store.publish({tool()});
  std::ofstream(dir / "not-a-folder") << "x";
  home = dir / "not-a-folder";
  const auto r = run_one("ambrel");
  EXPECT_EQ(r.message, "The install folder " + (dir / "not-a-folder/Applications").string() +
                           " does not exist.");
  EXPECT_EQ(sink.events.size(), 1u);
}

// Whatever another process puts at the staging name while the package is checked, or does to
// the copy once it is made, the copy never merges into it, follows it out of the install
// folder or goes into place unverified.
TEST_F(InstallRunTest, TheStagingNameIsOnlyEverTheAttemptsOwn) {
  const fs::path staging = root / ".Ambrel.app.tolv-new";
  const fs::path outside = dir / "outside";
  const std::string exists =
      "Copying the app failed (File exists (os error 17)). Nothing was changed.";
  struct Case {
    const char* name;
    bool after_copy;    // the commands run after the copy rather than before it
    std::string plant;  // shell commands
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a leftover folder", false,
       "mkdir -p '" + staging.string() + "/Contents' && echo x > '" + staging.string() +
           "/Contents/extra'\n",
       exists},
      {"a link to a folder outside", false,
       "mkdir -p '" + outside.string() + "' && ln -s '" + outside.string() + "' '" +
           staging.string() + "'\n",
       exists},
      {"a file added to the copy", true,
       "echo x > '" + staging.string() + "/Contents/Resources/extra.txt'\n",
       "The app's signature does not verify (" + tools.codesign.string() + " " + staging.string() +
           ": a sealed resource is missing or invalid; file added: " + staging.string() +
           "/Contents/Resources/extra.txt). Refused."},
  };
  store.publish({tool("1.0.0")});
  const ToolPaths real = tools;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "Ambrel.app");
    install_copy("0.9.0");
    if (c.after_copy) {
      tools.ditto = testing::write_script(
          dir / "bin/ditto", "'" + real.ditto.string() + "' \"$@\" || exit 1\n" + c.plant);
    } else {
      tools.spctl = testing::write_script(dir / "bin/spctl",
                                          c.plant + "exec '" + real.spctl.string() + "' \"$@\"\n");
    }
    const auto r = run_one("ambrel");
    tools = real;
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(version_at_target(), "0.9.0");
    EXPECT_FALSE(fs::is_symlink(root / "Ambrel.app"));
    EXPECT_TRUE(!fs::exists(outside) || fs::is_empty(outside));
    expect_clean();
  }
}

// Two windows (two threads of one process), or the app and tolvane-cli (two processes),
// installing one tool at once: the second attempt waits for the first and then finds the tool
// installed; neither breaks the other's files.
TEST_F(InstallRunTest, TwoAttemptsOnOneToolAtOnceEndInSuccess) {
  store.publish({tool("1.0.0")});
  // Every other round the second attempt is another process (install_attempt), as
  // tolvane-cli beside the app would be.
  int round = 0;
  ten_rounds_of_two(
      [&] { return attempt_here("ambrel"); },
      [&] { return round++ % 2 == 0 ? attempt_here("ambrel") : attempt_elsewhere({}, "ambrel"); });
}

// A read-only folder inside the app, as a real Mac copies it: the old copy must still go, or
// every later update would end with the old app unreplaceable. Run as an account without
// root's rights, for which the folder's mode counts.
TEST_F(InstallRunTest, AnAppWithAReadOnlyFolderUpdatesAgainAndAgain) {
  fs::create_directories(root);
  const std::vector<std::string> versions = {"1.0.0", "1.1.0", "1.2.0", "1.3.0"};
  for (const auto& version : versions) {
    SCOPED_TRACE(version);
    store.publish({tool(version, AppPlan{.read_only_folder = true})});
    testing::hand_to_unprivileged_account(dir.path());
    const std::string message = result_message(unprivileged_attempt("ambrel"));
    EXPECT_EQ(message, version == "1.0.0"
                           ? "Installed Ambrel 1.0.0."
                           : "Updated Ambrel from " + versions[&version - versions.data() - 1] +
                                 " to " + version + ".");
    EXPECT_EQ(version_at_target(), version);
    expect_clean();
  }
  // A leftover the account cannot remove refuses the attempt before its download.
  if (::geteuid() != 0) return;
  const fs::path backup = root / ".Ambrel.app.tolv-old";
  fs::create_directories(backup / "Contents");
  const StoreTool next = tool("1.4.0", AppPlan{.read_only_folder = true});
  store.publish({next});
  const std::string message = result_message(unprivileged_attempt("ambrel"));
  EXPECT_EQ(message, "Could not remove " + backup.string() +
                         ", left by an earlier attempt of another account (Permission denied (os "
                         "error 13)). Remove it as that account or as an administrator, then try "
                         "again. Nothing was changed.");
  EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(next)), 0u);
  EXPECT_EQ(version_at_target(), "1.3.0");
}

// As root every folder is writable, so the run goes on as an account without root's rights,
// whose own data folder it may write to but whose install folder it may not.
TEST_F(InstallRunTest, AFolderTheAccountCannotWriteToIsRefusedBeforeTheDownload) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder this account cannot write";
  StoreTool v1 = tool();
  store.publish({v1});
  fs::create_directories(root);
  testing::hand_to_unprivileged_account(data);
  // One event only: the result, before any download.
  EXPECT_EQ(unprivileged_attempt("ambrel"),
            "ambrel result failed: This account is not allowed to write to " + root.string() +
                ". In Settings, choose \"Applications folder in my home folder\". Nothing was "
                "changed.\n");
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(v1)), 0u);
}

}  // namespace
}  // namespace tolvane
