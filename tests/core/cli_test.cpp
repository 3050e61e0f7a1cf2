#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
#include "spawn_args.h"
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
// environment; with open_files, under a shell's `ulimit -n` of that many; with output_closed,
// writing into a pipe nobody reads any more, as `| head -1` leaves it.
CliRun run_cli(const std::filesystem::path& home, const std::vector<std::string>& args,
               std::optional<int> open_files = std::nullopt, bool output_closed = false) {
  Pipe out_pipe;
  Pipe err_pipe;
  EXPECT_EQ(make_pipe(out_pipe), 0);
  EXPECT_EQ(make_pipe(err_pipe), 0);
  if (output_closed) out_pipe.read.reset();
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
  testing::CStrings argv(std::move(argv_text));
  testing::CStrings envp({"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
  const testing::ShellSignals signals;
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv.data()[0], &actions, signals.get(), argv.data(), envp.data());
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
  const std::string out_text = out[0] >= 0 ? read_all(out[0]) : std::string();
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
      // Options after the command are options: an unknown one is never taken for a tool id.
      {"verify", "--bogus"},
      {"verify", "ambrel", "--team", "abcde12345"},
      {"get_state", "--store"},
      {"install", "ambrel", "-x"},
      {"install", "--outdated", "ambrel"},
      {"install", "--outdated", "--reinstall"},
      {"install", "--reinstall"},
      {"verify", "--reinstall", "ambrel"},
      {"get_state", "--outdated"},
      {"set_settings", "[1, 2]"},
      {"help", "frobnicate"},
      {"help", "install", "verify"},
      {"frobnicate", "--help"},
      {"--version", "get_state"},
  };
  testing::TempFolder home;
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const CliRun run = run_cli(home.path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_THAT(run.err, ::testing::StartsWith("tolvane-cli: "));
    EXPECT_THAT(run.err, ::testing::HasSubstr("\nusage: tolvane-cli"));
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

TEST(Cli, HelpAndVersionAnswerOnStandardOutputAndDoNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const std::string all = "usage: tolvane-cli [OPTIONS] COMMAND [ARGS...] [OPTIONS]";
  const std::string install = "usage: tolvane-cli [OPTIONS] install [--reinstall] ID...";
  const std::vector<Case> cases = {
      {{"--help"}, all},
      {{"-h"}, all},
      {{"help"}, all},
      {{"--store", closed_store(), "--help"}, all},
      {{"help", "install"}, install},
      {{"install", "--help"}, install},
      {{"install", "ambrel", "--store", closed_store(), "--help"}, install},
      {{"verify", "-h"}, "usage: tolvane-cli [OPTIONS] verify [ID...]"},
      {{"--version"}, "tolvane-cli " + std::string(kAppVersion) + "\n"},
  };
  testing::TempFolder home;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CliRun run = run_cli(home.path(), c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.lines.empty());
    std::string text;
    for (const std::string& line : run.lines) text += line + "\n";
    EXPECT_THAT(text, ::testing::StartsWith(c.starts));
  }
  // What the whole help must say: each command, each exit status and each setting.
  const CliRun help = run_cli(home.path(), {"--help"});
  std::string text;
  for (const std::string& line : help.lines) text += line + "\n";
  for (const char* needed : {"\n  get_state\n",
                             "\n  install [--reinstall] ID... | install --outdated\n",
                             "\n  app_info ID\n",
                             "\n  set_settings JSON\n",
                             "\n  open_link URL\n",
                             "\n  verify [ID...]\n",
                             "\n  0  done",
                             "\n  1  a tool failed",
                             "\n  2  usage",
                             "\n  3  the store could not be reached",
                             "\n  keep_apps_updated ",
                             "\n  channel ",
                             "\n  install_location ",
                             "\n  start_at_login ",
                             "\n  theme ",
                             "--store URL",
                             "--list-key KEY",
                             "--ca FILE",
                             "--team ID",
                             "--version"}) {
    EXPECT_THAT(text, ::testing::HasSubstr(needed));
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(Cli, GetStateWithoutAStoreAnswersOneResultLineWithTheStoredSettings) {
  testing::TempFolder home;
  const auto data_dir = home / "Library/Application Support/com.tolvane.app";
  std::filesystem::create_directories(data_dir);
  std::ofstream(data_dir / "settings.json")
      << R"({"keep_apps_updated": true, "channel": "early", "install_location": "system"})";

  // The options may follow the command; the list out of reach is exit status 3.
  const CliRun run = run_cli(home.path(), {"get_state", "--store", closed_store()});
  EXPECT_EQ(run.status, 3) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  const json line = json::parse(run.lines[0]);
  ASSERT_EQ(line.size(), 1u);
  const json& state = line.at("result");
  ASSERT_TRUE(state["catalogue_error"].is_string());
  EXPECT_FALSE(state["catalogue_error"].get<std::string>().empty());
  EXPECT_EQ(run.err, "tolvane-cli: " + state["catalogue_error"].get<std::string>() + "\n");
  EXPECT_EQ(state["apps"], json::array());
  EXPECT_EQ(state["settings"], json::parse(R"({"keep_apps_updated": true, "channel": "early",
      "install_location": "system", "start_at_login": false, "theme": "system"})"));
  EXPECT_EQ(state["platform"], "macos x86_64");
  EXPECT_EQ(state["data_dir"], data_dir.string());
  EXPECT_EQ(state["install_root"], "/Applications");
  EXPECT_EQ(state["version"], kAppVersion);
}

TEST(Cli, ErrorAnswersExitWithTheirStatusAndOneLineOnEachStream) {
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
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--store", store, "--ca", ca.string(), "app_info", "ambrel"}, 1, expected.error()},
      // The store could not be read: 3, for a run of tools and for --outdated alike.
      {{"--store", store, "--ca", ca.string(), "install", "ambrel"}, 3, expected.error()},
      {{"install", "--outdated", "--store", store, "--ca", ca.string()}, 3, expected.error()},
      {{"verify", "--store", store, "--ca", ca.string()}, 3, expected.error()},
      {{"set_settings",
        R"({"keep_apps_updated": false, "channel": "stable", "install_location": "system",
            "theme": "Dark"})"},
       1,
       "Invalid settings."},
      {{"open_link", "http://tolvane.app/"}, 1, "That is not a plain https address."},
      {{"open_link", "https://example.com/"}, 1, "That address is not one of the Tolvane sites."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CliRun run = run_cli(home.path(), c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    ASSERT_EQ(run.lines.size(), 1u) << "no event may come before an error of the list";
    EXPECT_EQ(json::parse(run.lines[0]), json({{"error", c.error}}));
    EXPECT_EQ(run.err, "tolvane-cli: " + c.error + "\n");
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
  EXPECT_EQ(install.status, 1) << install.err;
  ASSERT_EQ(install.lines.size(), 2u);
  EXPECT_EQ(install.lines[0], R"({"event":"install-result","payload":)" + refused + "}");
  EXPECT_EQ(install.lines[1], R"({"result":[)" + refused + "]}");
  EXPECT_EQ(install.err, "tolvane-cli: orvik: Not in the signed list.\n");

  const CliRun none = run_cli(home.path(), with({"install"}));
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.lines, std::vector<std::string>{R"({"result":[]})"});

  // A tool that is downloaded: the phase payloads are written as text too, in run order.
  const CliRun user = run_cli(
      home.path(), {"set_settings",
                    R"({"keep_apps_updated":false,"channel":"stable","install_location":"user"})"});
  ASSERT_EQ(user.status, 0) << user.err;
  const CliRun fetched = run_cli(home.path(), with({"install", "ambrel"}));
  EXPECT_EQ(fetched.status, 1) << fetched.err;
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

  const std::string ok =
      R"({"id":"ambrel","verdict":"ok","detail":"Ambrel 1.0.0 is the signed release."})";
  const std::string other_team =
      R"({"id":"ambrel","verdict":"other_team","detail":"The app is signed by another )"
      R"(developer (TEAMA12345, not OTHER67890)."})";
  const std::string other_team_err =
      "tolvane-cli: ambrel: other_team: The app is signed by another developer (TEAMA12345, "
      "not OTHER67890).\n";
  const std::string offline_detail =
      "Could not reach the server. Check the internet connection and try again.";
  const std::string unavailable =
      R"({"id":"ambrel","verdict":"unavailable","detail":")" + offline_detail + R"("})";
  const std::vector<std::string> offline = {"--store", closed_store(), "--list-key",
                                            store.settings().list_key};
  struct Case {
    std::vector<std::string> before;  // options before the command
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
    std::string err;
  };
  const std::vector<Case> cases = {
      // With no list kept yet, a store out of reach leaves nothing to check.
      {offline,
       {"verify"},
       3,
       {R"({"error":")" + offline_detail + R"("})"},
       "tolvane-cli: " + offline_detail + "\n"},
      {options,
       {"--team", "TEAMA12345", "verify"},
       0,
       {ok, R"({"result":{"tools":1,"problems":0}})"},
       ""},
      {options,
       {"--team", "OTHER67890", "verify"},
       1,
       {other_team, R"({"result":{"tools":1,"problems":1}})"},
       other_team_err},
      // The option after the command pins the team; it is no tool id.
      {options,
       {"verify", "--team", "OTHER67890"},
       1,
       {other_team, R"({"result":{"tools":1,"problems":1}})"},
       other_team_err},
      {options,
       {"verify", "--team", "TEAMA12345", "dovrik", "ambrel"},
       0,
       {R"({"id":"dovrik","verdict":"not_installed","detail":"Dovrik is not in )" +
            (home / "Applications").string() + R"(."})",
        ok, R"({"result":{"tools":2,"problems":0}})"},
       ""},
      {options,
       {"verify", "--team", "TEAMA12345", "ambrel", "nope"},
       1,
       {ok, R"({"id":"nope","verdict":"not_listed","detail":"Not in the signed list."})",
        R"({"result":{"tools":2,"problems":1}})"},
       "tolvane-cli: nope: not_listed: Not in the signed list.\n"},
      // Out of reach, the list kept by the runs above still names the installed tools: their
      // local checks run, and only the version part is unavailable.
      {offline,
       {"verify", "--team", "TEAMA12345"},
       3,
       {unavailable, R"({"result":{"tools":1,"problems":0}})"},
       "tolvane-cli: ambrel: unavailable: " + offline_detail + "\n"},
      {offline,
       {"verify", "--team", "TEAMA12345", "ambrel", "nope"},
       3,
       {unavailable,
        R"({"id":"nope","verdict":"unavailable","detail":")" + offline_detail + R"("})",
        R"({"result":{"tools":2,"problems":0}})"},
       "tolvane-cli: ambrel: unavailable: " + offline_detail +
           "\ntolvane-cli: nope: unavailable: " + offline_detail + "\n"},
      // A copy to distrust outranks the store's absence.
      {offline,
       {"verify", "--team", "OTHER67890"},
       1,
       {other_team, R"({"result":{"tools":1,"problems":1}})"},
       other_team_err},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before) + ::testing::PrintToString(c.args));
    std::vector<std::string> args = c.before;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = run_cli(home.path(), args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.err, c.err);
  }

  // The kept list is trusted no further than its signature: signed with another key, or
  // changed, it is no list, and nothing is checked.
  const auto kept = home / "Library/Application Support/com.tolvane.app/lists/latest-stable.json";
  ASSERT_TRUE(std::filesystem::exists(kept));
  const CliRun stranger = run_cli(home.path(), {"verify", "--store", closed_store(), "--list-key",
                                                testing::KeyPair::generate().public_base64()});
  EXPECT_EQ(stranger.status, 3);
  EXPECT_EQ(stranger.lines, std::vector<std::string>{R"({"error":")" + offline_detail + R"("})"});
  std::string text;
  {
    std::ifstream in(kept, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = text.find("Ambrel");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 6, "Ambrex");
  std::ofstream(kept, std::ios::binary | std::ios::trunc) << text;
  std::vector<std::string> verify_offline = offline;
  verify_offline.push_back("verify");
  const CliRun changed = run_cli(home.path(), verify_offline);
  EXPECT_EQ(changed.status, 3);
  EXPECT_EQ(changed.lines, std::vector<std::string>{R"({"error":")" + offline_detail + R"("})"});
}

// A store whose tools are real images of signed apps, and a home folder that installs into
// its own Applications: what install and verify act on from the command line.
class CliInstall : public ::testing::Test {
 protected:
  // A tool of the store at `version`, its image holding that app (or `app` as given).
  testing::ToolPlan installable(const std::string& id, const std::string& version,
                                std::optional<testing::AppPlan> app = std::nullopt) {
    testing::ToolPlan plan = testing::tool(id, version);
    if (!app) app = app_of(id, version);
    plan.artifacts[0].bytes = testing::build_image(work_ / id, {*app});
    return plan;
  }

  static testing::AppPlan app_of(const std::string& id, const std::string& version) {
    std::string name = id;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return {.bundle_name = name + ".app", .bundle_id = "app." + id, .version = version};
  }

  void publish(std::vector<testing::ToolPlan> tools) {
    testing::StorePlan plan;
    plan.tools = std::move(tools);
    store_ = std::make_unique<testing::TestStore>(std::move(plan));
    options_ = store_options(*store_, home_);
    const CliRun user = cli({"set_settings", R"({"keep_apps_updated":false,"channel":"stable",)"
                                             R"("install_location":"user"})"});
    ASSERT_EQ(user.status, 0) << user.err;
  }

  // The command line with the store's options after it.
  CliRun cli(std::vector<std::string> args, bool output_closed = false) {
    args.insert(args.end(), options_.begin(), options_.end());
    return run_cli(home_.path(), args, std::nullopt, output_closed);
  }

  std::filesystem::path apps() const { return home_ / "Applications"; }
  // Nothing of any attempt is left in the data folder's downloads.
  bool downloads_empty() const {
    const auto downloads = home_ / "Library/Application Support/com.tolvane.app/downloads";
    return !std::filesystem::exists(downloads) || std::filesystem::is_empty(downloads);
  }

  // The verdict verify gives one tool.
  std::string verdict(const std::string& id) {
    const CliRun run = cli({"verify", id});
    if (run.lines.empty()) return "no answer: " + run.err;
    return json::parse(run.lines[0]).value("verdict", "no verdict");
  }

  testing::TempFolder home_;
  testing::TempFolder work_;
  std::unique_ptr<testing::TestStore> store_;
  std::vector<std::string> options_;
};

// "Update all" from a schedule: only the tools whose status says an update is available.
TEST_F(CliInstall, OutdatedInstallsEveryUpdateAndNothingElse) {
  publish({installable("ambrel", "1.1.0"), installable("tessary", "2.0.0"),
           installable("lumbra", "0.5.0"), installable("kelvo", "3.0.0")});
  (void)testing::build_app(apps(), app_of("ambrel", "1.0.0"));   // update available
  (void)testing::build_app(apps(), app_of("tessary", "2.0.0"));  // up to date
  (void)testing::build_app(apps(), app_of("lumbra", "0.9.0"));   // newer installed
  // kelvo is not installed: --outdated leaves it so, as "Update all" does.

  const CliRun run = cli({"install", "--outdated"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), R"({"result":[{"id":"ambrel","ok":true,"outcome":"updated",)"
                              R"("message":"Updated Ambrel from 1.0.0 to 1.1.0."}]})");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::exists(apps() / "Kelvo.app"));
  EXPECT_TRUE(downloads_empty());

  // Nothing left to update: an empty run, still a success.
  const CliRun again = cli({"install", "--outdated"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.lines, std::vector<std::string>{R"({"result":[]})"});

  // One failed update fails the run, and the others are still tried.
  publish({installable("ambrel", "1.2.0",
                       testing::AppPlan{.bundle_name = "Ambrel.app",
                                        .bundle_id = "app.ambrel",
                                        .version = "1.2.0",
                                        .tamper = true}),
           installable("tessary", "2.1.0")});
  const CliRun mixed = cli({"install", "--outdated"});
  EXPECT_EQ(mixed.status, 1);
  ASSERT_FALSE(mixed.lines.empty());
  const json results = json::parse(mixed.lines.back()).at("result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["outcome"], "failed");
  EXPECT_EQ(results[1]["message"], "Updated Tessary from 2.0.0 to 2.1.0.");
  EXPECT_THAT(mixed.err, ::testing::StartsWith("tolvane-cli: ambrel: The app's signature does "
                                               "not verify ("));
  EXPECT_EQ(std::count(mixed.err.begin(), mixed.err.end(), '\n'), 1);
}

// A copy verify calls modified, at the signed release's version: "already installed" unless
// --reinstall, which replaces it through every check of an install.
TEST_F(CliInstall, ReinstallReplacesACopyOfTheSameVersionThroughEveryCheck) {
  struct Case {
    std::string name;
    testing::AppPlan copy;     // in the install folder before the run
    testing::AppPlan package;  // inside the store's image
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string verdict_after;
  };
  const testing::AppPlan signed_release = app_of("tessary", "2.0.0");
  testing::AppPlan tampered = signed_release;
  tampered.tamper = true;
  testing::AppPlan other_app = signed_release;
  other_app.bundle_id = "com.example.other";
  const std::vector<Case> cases = {
      {"modified copy, no flag",
       tampered,
       signed_release,
       {"install", "tessary"},
       0,
       "Tessary 2.0.0 is already installed.",
       "modified"},
      {"modified copy",
       tampered,
       signed_release,
       {"install", "--reinstall", "tessary"},
       0,
       "Reinstalled Tessary 2.0.0.",
       "ok"},
      {"flag after the id",
       tampered,
       signed_release,
       {"install", "tessary", "--reinstall"},
       0,
       "Reinstalled Tessary 2.0.0.",
       "ok"},
      {"sound copy",
       signed_release,
       signed_release,
       {"install", "--reinstall", "tessary"},
       0,
       "Reinstalled Tessary 2.0.0.",
       "ok"},
      // The new copy passes every check, or the old one stays.
      {"another app under the name",
       other_app,
       signed_release,
       {"install", "--reinstall", "tessary"},
       1,
       "A different app already uses that name in the install folder. Nothing was changed.",
       "ok"},
      {"broken package",
       tampered,
       tampered,
       {"install", "--reinstall", "tessary"},
       1,
       "The app's signature does not verify",
       "modified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apps());
    publish({installable("tessary", "2.0.0", c.package)});
    (void)testing::build_app(apps(), c.copy);
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    ASSERT_FALSE(run.lines.empty());
    const json result = json::parse(run.lines.back()).at("result").at(0);
    EXPECT_THAT(result["message"].get<std::string>(), ::testing::StartsWith(c.message));
    EXPECT_EQ(verdict("tessary"), c.verdict_after);
    EXPECT_TRUE(downloads_empty());
  }
}

// `tolvane-cli … | head -1`: the reader is gone after the first line, and the run still does
// everything it was asked, cleans up, and exits with its status.
TEST_F(CliInstall, AClosedOutputNeverStopsARunHalfWay) {
  publish({installable("ambrel", "1.0.0"), installable("tessary", "2.0.0")});
  (void)testing::build_app(apps(), app_of("tessary", "1.0.0"));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"install", "ambrel", "nope"}, 1},
      {{"install", "--outdated"}, 0},
      {{"verify"}, 0},
      {{"get_state"}, 0},
      {{"--help"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CliRun run = cli(c.args, /*output_closed=*/true);
    EXPECT_EQ(run.status, c.status) << run.err;
  }
  EXPECT_EQ(verdict("ambrel"), "ok");
  EXPECT_EQ(verdict("tessary"), "ok");
  EXPECT_TRUE(downloads_empty());
  EXPECT_FALSE(std::filesystem::exists(apps() / ".Ambrel.app.tolv-new"));
}

}  // namespace
}  // namespace tolvane
