// Attempts that meet at one app in the install folder: two accounts sharing the folder, two list
// entries naming one bundle, an attempt waiting for another, and whatever stands at a lock's
// path instead of a lock file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install_fixture.h"
#include "platform/file_lock.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::InstallRunTest;
using testing::RecordingSink;
using testing::StoreTool;

// Two accounts of one group that may write the shared install folder, as two administrators
// share /Applications.
constexpr uid_t kAccountA = testing::kUnprivilegedId;
constexpr uid_t kAccountB = testing::kUnprivilegedId - 1;
constexpr gid_t kSharedGroup = testing::kUnprivilegedId;

// Records the events and lets the held lock go when the attempt says it waits.
class ReleasingSink final : public EventSink {
 public:
  explicit ReleasingSink(std::optional<FileLock>& held) : held_(held) {}
  void send_phase(std::string_view id, std::string_view phase) noexcept override {
    if (phase.starts_with("waiting")) held_.reset();
    recorded_.send_phase(id, phase);
  }
  void send_result(const InstallResult& r) noexcept override { recorded_.send_result(r); }
  std::vector<std::string> milestones() const { return recorded_.milestones(); }

 private:
  std::optional<FileLock>& held_;
  RecordingSink recorded_;
};

class SharedTargetTest : public InstallRunTest {
 protected:
  // The install folder, root's and writable by the shared group; each account gets a data
  // folder of its own.
  void share_install_folder() {
    fs::create_directories(root);
    ASSERT_EQ(::chown(root.c_str(), 0, kSharedGroup), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0775), 0);
    for (const uid_t account : {kAccountA, kAccountB}) {
      const fs::path own = data_of(account);
      Settings settings;
      settings.install_location = "user";
      ASSERT_TRUE(save_settings(own, settings));
      for (const auto& e : fs::recursive_directory_iterator(own)) {
        ASSERT_EQ(::lchown(e.path().c_str(), account, kSharedGroup), 0);
      }
      ASSERT_EQ(::chown(own.c_str(), account, kSharedGroup), 0);
    }
  }
  fs::path data_of(uid_t account) const { return dir / ("data-" + std::to_string(account)); }

  // "outcome: message" of one attempt on id in install_attempt as account.
  std::string attempt_as(uid_t account, const std::string& id,
                         std::vector<std::string> options = {}) {
    options.insert(options.end(),
                   {"--as", std::to_string(account) + ":" + std::to_string(kSharedGroup), "--data",
                    data_of(account).string()});
    return attempt_elsewhere(options, id);
  }
};

TEST_F(SharedTargetTest, TwoAccountsInstallingIntoOneFolderAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two accounts";
  store.publish({tool("1.0.0")});
  share_install_folder();
  // One account's creation mask closes what it creates to everyone else; the lock must not be.
  ten_rounds_of_two(
      [&] {
        return attempt_as(kAccountA, "ambrel", {"--umask", "077"});
      },
      [&] { return attempt_as(kAccountB, "ambrel"); });
}

TEST_F(SharedTargetTest, TwoListEntriesNamingOneBundleAtOnce) {
  const StoreTool one = tool("1.0.0");
  StoreTool other = one;
  other.id = "ambrel-nightly";
  store.publish({one, other});
  ten_rounds_of_two([&] { return attempt_here("ambrel"); },
                    [&] { return attempt_here("ambrel-nightly"); });
}

// A copy another account could not remove once replaced would stay behind as a full hidden
// copy; a leftover of another account is named with what to do, and both change nothing.
TEST_F(SharedTargetTest, AnotherAccountsCopyAndLeftoversChangeNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two accounts";
  share_install_folder();
  store.publish({tool("1.0.0")});
  ASSERT_EQ(attempt_as(kAccountA, "ambrel"), "installed: Installed Ambrel 1.0.0.");

  const StoreTool v2 = tool("2.0.0");
  store.publish({v2});
  EXPECT_EQ(attempt_as(kAccountB, "ambrel"),
            "failed: Ambrel.app in " + root.string() +
                " belongs to another account, so this account could not remove the old copy. "
                "Update Ambrel from that account, or remove Ambrel.app first. Nothing was "
                "changed.");
  EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(v2)), 0u);
  EXPECT_EQ(version_at_target(), "1.0.0");
  expect_clean();

  // What a killed attempt of account A left.
  const fs::path staging = root / ".Ambrel.app.tolv-new";
  fs::create_directories(staging / "Contents");
  for (const fs::path& p : {staging, staging / "Contents"}) {
    ASSERT_EQ(::chown(p.c_str(), kAccountA, kSharedGroup), 0);
  }
  EXPECT_EQ(attempt_as(kAccountB, "ambrel"),
            "failed: Could not remove " + staging.string() +
                ", left by an earlier attempt of another account (Permission denied (os error "
                "13)). Remove it as that account or as an administrator, then try again. Nothing "
                "was changed.");
  EXPECT_EQ(version_at_target(), "1.0.0");

  EXPECT_EQ(attempt_as(kAccountA, "ambrel"), "updated: Updated Ambrel from 1.0.0 to 2.0.0.");
  expect_clean();
}

TEST_F(SharedTargetTest, AnAttemptWaitsForAnotherShowingSoAndGivesUpAtItsLimit) {
  const StoreTool v1 = tool("1.0.0");
  store.publish({v1});
  fs::create_directories(root);
  auto other = FileLock::open(root / ".Ambrel.app.tolv-lock");
  ASSERT_TRUE(other) << other.error();
  ASSERT_EQ(other->try_lock(), Result<bool>(true));
  std::optional<FileLock> held(std::move(*other));

  lock_wait = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  run_one("ambrel");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(sink.events,
            (std::vector<std::string>{
                "ambrel waiting for another install of Ambrel",
                "ambrel result failed: Gave up waiting for another install of Ambrel after 1 "
                "second. Try again when it has finished. Nothing was changed."}));
  EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(v1)), 0u);
  EXPECT_EQ(version_at_target(), "absent");

  // Let go once the attempt says it waits: it goes on from there.
  ReleasingSink releasing(held);
  const InstallContext context{.data_dir = data,
                               .home = home,
                               .store = store.factory(),
                               .tools = tools,
                               .events = releasing,
                               .lock_wait = std::chrono::seconds(30)};
  const auto results = run_install(context, {"ambrel"});
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(results->front().message, "Installed Ambrel 1.0.0.");
  EXPECT_EQ(releasing.milestones(),
            (std::vector<std::string>{"ambrel waiting for another install of Ambrel",
                                      "ambrel downloading", "ambrel verifying", "ambrel installing",
                                      "ambrel result installed: Installed Ambrel 1.0.0."}));
  expect_clean();
}

// Whatever stands at a lock's path instead of a lock file refuses the attempt with one sentence
// that says what to do, before anything is downloaded or changed.
TEST_F(SharedTargetTest, WhatStandsAtALockPathIsNamed) {
  const fs::path target_lock = root / ".Ambrel.app.tolv-lock";
  const fs::path own_lock = data / "locks/ambrel.lock";
  const fs::path elsewhere = dir / "elsewhere";
  struct Case {
    const char* name;
    fs::path path;
    std::function<void()> plant;
    std::string what;
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"a link to a file", target_lock,
       [&] {
         std::ofstream(elsewhere) << "x";
         fs::create_symlink(elsewhere, target_lock);
       },
       "is a link"},
      {"a link leading nowhere", target_lock,
       [&] { fs::create_symlink(dir / "nowhere", target_lock); }, "is a link"},
      {"a folder", target_lock, [&] { fs::create_directories(target_lock / "inside"); },
       "is a folder"},
      {"a pipe", target_lock, [&] { ASSERT_EQ(::mkfifo(target_lock.c_str(), 0644), 0); },
       "is not a plain file"},
      {"another account's file", target_lock,
       [&] {
         std::ofstream(target_lock) << "";
         ::chmod(target_lock.c_str(), 0600);
       },
       "belongs to another account and cannot be read", true},
      {"this account's own lock a link", own_lock,
       [&] {
         fs::create_directories(own_lock.parent_path());
         fs::create_symlink(dir / "nowhere", own_lock);
       },
       "is a link"},
  };
  const StoreTool v1 = tool("1.0.0");
  store.publish({v1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(target_lock);
    fs::remove_all(own_lock);
    fs::remove_all(root / "Ambrel.app");
    install_copy("0.9.0");
    c.plant();
    testing::hand_to_unprivileged_account(dir.path());
    if (c.needs_root) {
      ASSERT_EQ(::chown(c.path.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(result_message(unprivileged_attempt("ambrel")),
              "The lock file " + c.path.string() + " " + c.what +
                  ". Remove it, then try again. Nothing was changed.");
    EXPECT_EQ(version_at_target(), "0.9.0");
    EXPECT_EQ(store.server().request_count(testing::InstallStore::package_path(v1)), 0u);
  }
}

}  // namespace
}  // namespace tolvane
