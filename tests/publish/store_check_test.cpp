// `tolvane-publish check` against stores holding the mistakes a publisher makes: each must be
// refused with the sentence the app itself would show, and the check must exit 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_builder.h"
#include "publish_runner.h"
#include "store_builder.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using ::testing::HasSubstr;

class StoreCheck : public ::testing::Test {
 protected:
  // Runs the check against the store with its list key and test root.
  Outcome check(const TestStore& store, const std::vector<std::string>& extra = {}) {
    spit(dir_ / "ca.pem", store.settings().extra_roots_pem);
    std::vector<std::string> args = {"check",      store.base_url(),
                                     "--list-key", store.settings().list_key,
                                     "--ca",       (dir_ / "ca.pem").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(TOLVANE_PUBLISH, args, dir_);
  }

  // A store of one tool, Ambrel 1.0.0, whose package is an image of these apps.
  StorePlan plan_with(const std::vector<AppPlan>& apps) {
    StorePlan plan;
    ToolPlan ambrel = tool("ambrel");
    ambrel.artifacts[0].bytes = build_image(dir_, apps);
    ambrel.details = nlohmann::json{{"format_version", 1},           {"app_id", "ambrel"},
                                    {"released", "2026-11-24"},      {"version", "1.0.0"},
                                    {"notes", {"First release."}},   {"needs", "macOS 11 or later"},
                                    {"platforms", {"macOS (Intel)"}}};
    plan.tools.push_back(std::move(ambrel));
    return plan;
  }

  TempFolder temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(StoreCheck, APublishersMistakesAreRefusedWithTheAppsOwnSentence) {
  const AppPlan good{};
  struct Row {
    std::string name;
    AppPlan app;
    std::function<void(ToolPlan&)> fault;
    std::vector<std::string> options;
    std::string sentence;  // empty: the check passes
  };
  const std::vector<Row> rows = {
      {"a correct release", good, nullptr, {}, ""},
      {"a package that is not there",
       good,
       [](ToolPlan& t) { t.artifacts[0].reply = Reply{.status = 404}; },
       {},
       "The server answered HTTP 404."},
      {"a package moved elsewhere",
       good,
       [](ToolPlan& t) {
         t.artifacts[0].reply =
             Reply{.status = 302, .headers = {{"Location", "https://127.0.0.1/elsewhere.dmg"}}};
       },
       {},
       "The server answered HTTP 302."},
      {"a size other than the package's",
       good,
       [](ToolPlan& t) { t.artifacts[0].size = t.artifacts[0].bytes->size() + 1; },
       {},
       "Package size does not match the signed manifest. Refused."},
      {"a checksum of another file",
       good,
       [](ToolPlan& t) { t.artifacts[0].sha256 = std::string(64, 'a'); },
       {},
       "Package SHA-256 does not match the signed manifest. Refused."},
      {"an image without the app",
       good,
       [this](ToolPlan& t) { t.artifacts[0].bytes = build_image(dir_, {}); },
       {},
       "The package must contain exactly one app; it has 0. Refused."},
      {"an app under another name",
       AppPlan{.bundle_name = "Ambrel Pro.app"},
       nullptr,
       {},
       "The app inside the package is not the one the signed list names. Refused."},
      {"an Info.plist that is no property list",
       AppPlan{.info_plist = "not a plist\n"},
       nullptr,
       {},
       "The app inside the package is unreadable ("},
      {"an Info.plist without a version",
       AppPlan{.info_plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>"
                             "CFBundleIdentifier</key><string>app.ambrel</string></dict></plist>"},
       nullptr,
       {},
       "The app inside the package is unreadable (Info.plist has no CFBundleShortVersionString). "
       "Refused."},
      {"an app of another version",
       AppPlan{.version = "1.0.1"},
       nullptr,
       {},
       "The app inside the package is version 1.0.1, not the 1.0.0 the signed manifest names. "
       "Refused."},
      {"an app version of two parts",
       AppPlan{.version = "1.0"},
       nullptr,
       {},
       "The app inside the package is version 1.0, not the 1.0.0 the signed manifest names. "
       "Refused."},
      {"an app never sealed",
       AppPlan{.seal = false},
       nullptr,
       {},
       "The app's signature does not verify ("},
      {"an app changed after sealing",
       AppPlan{.tamper = true},
       nullptr,
       {},
       "The app's signature does not verify ("},
      {"an app without its ticket",
       AppPlan{.ticket = false},
       nullptr,
       {},
       "macOS does not accept this app (not notarized?) ("},
      {"an app of another team",
       AppPlan{.team = "OTHER67890"},
       nullptr,
       {"--team", "ABCDE12345"},
       "The app is signed by another developer (OTHER67890, not ABCDE12345). Refused."},
      {"an app of the pinned team",
       AppPlan{.team = "ABCDE12345"},
       nullptr,
       {"--team", "ABCDE12345"},
       ""},
      {"details signed by a stranger",
       good,
       [](ToolPlan& t) { t.details_document.signer = Signer::stranger; },
       {},
       "The tool's signed details are missing, unsigned or invalid. Refused."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (skip_row_here(row.name, row.app)) continue;
    StorePlan plan = plan_with({row.app});
    if (row.fault) row.fault(plan.tools[0]);
    const TestStore store(std::move(plan));
    const Outcome r = check(store, row.options);
    if (row.sentence.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_THAT(r.out, HasSubstr("ambrel  1.0.0  Ambrel-1.0.0-macOS-x64.dmg, "));
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nambrel  refused: " + row.sentence));
  }
}

TEST_F(StoreCheck, EveryProblemOfAToolIsNamedOnItsOneLine) {
  StorePlan plan = plan_with({AppPlan{.version = "1.0.1"}});
  plan.tools[0].details_document.signer = Signer::stranger;
  plan.tools.push_back(tool("dovrik"));
  plan.tools[1].manifest.signer = Signer::stranger;
  const TestStore store(std::move(plan));
  const Outcome r = check(store);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\nambrel  refused: The app inside the package is version 1.0.1, "
                               "not the 1.0.0 the signed manifest names. Refused. The tool's "
                               "signed details are missing, unsigned or invalid. Refused.\n"));
  EXPECT_THAT(r.out, HasSubstr("\ndovrik  refused: The app's signed manifest is missing, "
                               "unsigned or invalid. Refused.\n"));

  // The quick check reads the signed documents only, so the package's fault goes unseen.
  const Outcome quick = check(store, {"--no-download"});
  EXPECT_EQ(quick.status, 1) << quick.err;
  EXPECT_THAT(quick.out, HasSubstr("\nambrel  refused: The tool's signed details are missing, "
                                   "unsigned or invalid. Refused.\n"));
}

}  // namespace
