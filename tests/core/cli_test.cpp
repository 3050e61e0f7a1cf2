#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_builder.h"
#include "https_test_server.h"
#include "platform/product.h"
#include "platform/unique_fd.h"
#include "store_builder.h"
#include "temp_folder.h"
#include "trust/fetcher.h"

extern char** environ;

namespace tolvane {
namespace {

using nlohmann::json;

struct CliRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string err;
};

std::string read_all(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  ssize_t n = 0;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), n);
  ::close(fd);
  return text;
}

// Runs the built tolvane-cli with HOME set to `home` and nothing else of ours in the
// environment; with open_files, under a shell's `ulimit -n` of that many.
CliRun run_cli(const std::filesystem::path& home, const std::vector<std::string>& args,
               std::optional<int> open_files = std::nullopt) {
  Pipe out_pipe;
  Pipe err_pipe;
  EXPECT_EQ(make_pipe(out_pipe), 0);
  EXPECT_EQ(make_pipe(err_pipe), 0);
  const int out[2] = {out_pipe.read.release(), out_pipe.write.release()};
  const int err[2] = {err_pipe.read.release(), err_pipe.write.release()};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argv_text{TOLVANE_CLI};
  if (open_files) {
    argv_text = {"/bin/sh", "-c",
                 "ulimit -n " + std::to_string(*open_files) + R"( && exec "$0" "$@")", TOLVANE_CLI};
  }
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_var = "HOME=" + home.string();
  std::string path_var = "PATH=/usr/bin:/bin";
  std::vector<char*> envp{home_var.data(), path_var.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  CliRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << TOLVANE_CLI;
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  std::string err_text;
  std::thread drain([&] { err_text = read_all(err[0]); });
  const std::string out_text = read_all(out[0]);
  drain.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(out_text);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  run.err = err_text;
  return run;
}

// What the served "{}" earns once a TLS connection carried it.
constexpr const char* kConnected =
    "The signed list is missing, unsigned or invalid. Nothing was accepted.";

// The options that point tolvane-cli at the test store, its root written into home.
std::vector<std::string> store_options(const testing::TestStore& store,
                                       const testing::TempFolder& home) {
  const auto ca = home / "root.pem";
  std::ofstream(ca) << store.settings().extra_roots_pem;
  return {"--store", store.base_url(), "--list-key", store.settings().list_key,
          "--ca",    ca.string()};
}

// A port on 127.0.0.1 with nobody listening.
std::string closed_store() {
  return "https://127.0.0.1:9/packages";
}

TEST(Cli, UsageErrorsExitTwoWithTheUsageOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"Get_state"},
      {"--store"},
      {"--bogus", "get_state"},
      {"get_state", "extra"},
      {"app_info"},
      {"app_info", "a", "b"},
      {"open_link"},
      {"set_settings", "{not json"},
      {"--ca", "/nonexistent/root.pem", "get_state"},
      {"--team", "abcde12345", "verify"},
      {"--team", "", "verify"},
      {"--team"},
  };
  testing::TempFolder home;
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const CliRun run = run_cli(home.path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_THAT(run.err, ::testing::HasSubstr("usage: tolvane-cli"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(Cli, CaFileWithoutWholeCertificatesIsAUsageError) {
  const testing::TestCa ca;
  const std::string cert = ca.root_pem();
  struct Case {
    std::string name;
    std::string content;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"empty", "", "holds no certificate"},
      {"other text", "hello, this is not a certificate\n", "holds no certificate"},
      {"end line missing", cert.substr(0, cert.find("-----END")), "holds a damaged PEM block"},
      {"a certificate, then a damaged one", cert + cert.substr(0, cert.find("-----END")),
       "holds a damaged PEM block after 1 good certificate(s)"},
      {"a key, not a certificate",
       "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n",
       "holds a \"PRIVATE KEY\" block, which is not a certificate"},
  };
  testing::TempFolder home;
  testing::TempFolder files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = files / "root.pem";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    const CliRun run =
        run_cli(home.path(), {"--store", closed_store(), "--ca", file.string(), "get_state"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_THAT(run.err, ::testing::HasSubstr("tolvane-cli: " + file.string() + " " + c.problem));
    EXPECT_THAT(run.err, ::testing::HasSubstr("usage: tolvane-cli"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// Running out of descriptors is this computer's trouble: the person is never sent to check a
// connection that works.
TEST(Cli, NoDescriptorLeftIsAnInternalErrorNotTheNetwork) {
  testing::HttpsTestServer server;
  server.serve("/packages/latest-stable.json", "{}");
  testing::TempFolder files;
  const auto ca = files / "root.pem";
  std::ofstream(ca) << server.root_pem();
  const std::vector<std::string> args = {"--store", server.url("/packages"), "--ca", ca.string(),
                                         "get_state"};
  // Somewhere in this range the connection's own socket is the descriptor that is missing
  // (libcurl goes on without its wake-up pair when that is missing); with more, the list is
  // fetched (and refused, being "{}").
  int internal_errors = 0;
  int connected = 0;
  for (int open_files = 4; open_files <= 14; ++open_files) {
    SCOPED_TRACE(open_files);
    testing::TempFolder home;
    const CliRun run = run_cli(home.path(), args, open_files);
    // With the fewest, the program cannot load its libraries (descriptors this test process
    // passes on count too).
    if (run.lines.empty()) continue;
    ASSERT_EQ(run.lines.size(), 1u) << run.err;
    const json error = json::parse(run.lines[0])["result"]["catalogue_error"];
    EXPECT_THAT(error, ::testing::AnyOf(json("Internal error."), json(kConnected)));
    if (error == "Internal error.") ++internal_errors;
    if (error == kConnected) ++connected;
  }
  EXPECT_GE(internal_errors, 1);
  EXPECT_GE(connected, 1);
}

TEST(Cli, GetStateWithoutAStoreAnswersOneResultLineWithTheStoredSettings) {
  testing::TempFolder home;
  const auto data_dir = home / "Library/Application Support/com.tolvane.app";
  std::filesystem::create_directories(data_dir);
  std::ofstream(data_dir / "settings.json")
      << R"({"keep_apps_updated": true, "channel": "early", "install_location": "system"})";

  const CliRun run = run_cli(home.path(), {"--store", closed_store(), "get_state"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  const json line = json::parse(run.lines[0]);
  ASSERT_EQ(line.size(), 1u);
  const json& state = line.at("result");
  EXPECT_TRUE(state["catalogue_error"].is_string());
  EXPECT_FALSE(state["catalogue_error"].get<std::string>().empty());
  EXPECT_EQ(state["apps"], json::array());
  EXPECT_EQ(state["settings"], json::parse(R"({"keep_apps_updated": true, "channel": "early",
      "install_location": "system", "start_at_login": false, "theme": "system"})"));
  EXPECT_EQ(state["platform"], "macos x86_64");
  EXPECT_EQ(state["data_dir"], data_dir.string());
  EXPECT_EQ(state["install_root"], "/Applications");
  EXPECT_EQ(state["version"], kAppVersion);
}

TEST(Cli, ErrorAnswersExitOneWithOneErrorLine) {
  testing::HttpsTestServer server;  // knows no path: the tool list is a 404
  testing::TempFolder home;
  const auto ca = home / "root.pem";
  std::ofstream(ca) << server.root_pem();
  const std::string store = server.url("/packages");

  FetcherOptions options;
  options.extra_roots_pem = server.root_pem();
  const Result<std::string> expected =
      HttpsFetcher(options).fetch_document(store + "/latest-stable.json", 65'536);
  ASSERT_FALSE(expected.has_value());

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--store", store, "--ca", ca.string(), "app_info", "ambrel"}, expected.error()},
      {{"--store", store, "--ca", ca.string(), "install", "ambrel"}, expected.error()},
      {{"set_settings",
        R"({"keep_apps_updated": false, "channel": "stable", "install_location": "system",
            "theme": "Dark"})"},
       "Invalid settings."},
      {{"open_link", "http://tolvane.app/"}, "That is not a plain https address."},
      {{"open_link", "https://example.com/"}, "That address is not one of the Tolvane sites."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CliRun run = run_cli(home.path(), c.args);
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_EQ(run.lines.size(), 1u) << "no event may come before an error of the list";
    EXPECT_EQ(json::parse(run.lines[0]), json({{"error", c.error}}));
  }
  EXPECT_FALSE(std::filesystem::exists(home / "Library")) << "nothing may be written";
}

TEST(Cli, EventsComeFirstOneObjectPerLineThenTheAnswer) {
  testing::StorePlan plan;
  plan.tools.push_back(testing::tool("ambrel"));
  testing::TestStore store(plan);
  testing::TempFolder home;
  const std::vector<std::string> options = store_options(store, home);
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), options.begin(), options.end());
    return args;
  };

  // Written as text: the members must come in this order.
  const std::string refused =
      R"({"id":"orvik","ok":false,"outcome":"failed","message":"Not in the signed list."})";
  const CliRun install = run_cli(home.path(), with({"install", "orvik"}));
  EXPECT_EQ(install.status, 0) << install.err;
  ASSERT_EQ(install.lines.size(), 2u);
  EXPECT_EQ(install.lines[0], R"({"event":"install-result","payload":)" + refused + "}");
  EXPECT_EQ(install.lines[1], R"({"result":[)" + refused + "]}");

  const CliRun none = run_cli(home.path(), with({"install"}));
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.lines, std::vector<std::string>{R"({"result":[]})"});

  // A tool that is downloaded: the phase payloads are written as text too, in run order.
  const CliRun user = run_cli(
      home.path(), {"set_settings",
                    R"({"keep_apps_updated":false,"channel":"stable","install_location":"user"})"});
  ASSERT_EQ(user.status, 0) << user.err;
  const CliRun fetched = run_cli(home.path(), with({"install", "ambrel"}));
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  const auto& seen = fetched.lines;
  ASSERT_GE(seen.size(), 4u) << ::testing::PrintToString(seen);
  const std::string phase = R"({"event":"install-phase","payload":{"id":"ambrel","phase":")";
  EXPECT_EQ(seen.front(), phase + R"(downloading"}})");
  for (std::size_t i = 1; i + 3 < seen.size(); ++i) {
    EXPECT_THAT(seen[i], ::testing::StartsWith(phase + "downloading "));
  }
  EXPECT_EQ(seen[seen.size() - 3], phase + R"(verifying"}})");
  EXPECT_THAT(seen[seen.size() - 2],
              ::testing::StartsWith(R"({"event":"install-result","payload":{"id":"ambrel",)"
                                    R"("ok":false,"outcome":"failed","message":)"));
  EXPECT_THAT(seen.back(), ::testing::StartsWith(R"({"result":[{"id":"ambrel","ok":false,)"));

  const CliRun info = run_cli(home.path(), with({"app_info", "ambrel"}));
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.lines,
            std::vector<std::string>{R"({"error":"This tool has no more details yet."})"});

  const CliRun state = run_cli(home.path(), with({"get_state"}));
  EXPECT_EQ(state.status, 0) << state.err;
  ASSERT_EQ(state.lines.size(), 1u);
  const json answer = json::parse(state.lines[0]).at("result");
  EXPECT_TRUE(answer["catalogue_error"].is_null());
  ASSERT_EQ(answer["apps"].size(), 1u);
  EXPECT_EQ(answer["apps"][0]["id"], "ambrel");
  EXPECT_EQ(answer["apps"][0]["status"], "not_installed");
  EXPECT_EQ(answer["apps"][0]["latest"], "1.0.0");
}

// verify is run by administrators from a schedule: one line per tool, the result line, and an
// exit status that says whether any installed copy must not be trusted.
TEST(Cli, VerifyWritesOneLinePerToolThenTheResultAndFailsOnACopyToDistrust) {
  const testing::AppPlan installed{.bundle_name = "Ambrel.app", .team = "TEAMA12345"};
  if (const std::string why = testing::cannot_build_here(installed); !why.empty()) {
    GTEST_SKIP() << why;
  }
  testing::StorePlan plan;
  plan.tools.push_back(testing::tool("ambrel"));
  plan.tools.push_back(testing::tool("dovrik", "2.1.0"));
  testing::TestStore store(plan);
  testing::TempFolder home;
  const std::vector<std::string> options = store_options(store, home);
  const CliRun user = run_cli(
      home.path(), {"set_settings",
                    R"({"keep_apps_updated":false,"channel":"stable","install_location":"user"})"});
  ASSERT_EQ(user.status, 0) << user.err;
  (void)testing::build_app(home / "Applications", installed);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
  };
  const std::string ok =
      R"({"id":"ambrel","verdict":"ok","detail":"Ambrel 1.0.0 is the signed release."})";
  const std::vector<Case> cases = {
      {{"--team", "TEAMA12345", "verify"}, 0, {ok, R"({"result":{"tools":1,"problems":0}})"}},
      {{"--team", "OTHER67890", "verify"},
       1,
       {R"({"id":"ambrel","verdict":"other_team","detail":"The app is signed by another )"
        R"(developer (TEAMA12345, not OTHER67890)."})",
        R"({"result":{"tools":1,"problems":1}})"}},
      {{"--team", "TEAMA12345", "verify", "dovrik", "ambrel", "nope"},
       0,
       {R"({"id":"dovrik","verdict":"not_installed","detail":"Dovrik is not in )" +
            (home / "Applications").string() + R"(."})",
        ok, R"({"id":"nope","verdict":"unavailable","detail":"Not in the signed list."})",
        R"({"result":{"tools":3,"problems":0}})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = options;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = run_cli(home.path(), args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.lines, c.lines);
  }

  // A list that cannot be had is the error line.
  const CliRun closed = run_cli(home.path(), {"--store", closed_store(), "verify"});
  EXPECT_EQ(closed.status, 1);
  ASSERT_EQ(closed.lines.size(), 1u);
  EXPECT_TRUE(json::parse(closed.lines[0]).contains("error")) << closed.lines[0];
}

}  // namespace
}  // namespace tolvane
