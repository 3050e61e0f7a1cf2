// The program reads no environment variable but HOME: variables that steer OpenSSL and
// libcurl in other programs change nothing here. Each row runs tolvane-cli as a child with
// the variable set, so that the test process never changes its own environment.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "https_test_server.h"
#include "temp_folder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kUnreachable =
    "Could not reach the server. Check the internet connection and try again.";
// What the served "{}" earns once a TLS connection carried it: the connection was trusted.
constexpr const char* kConnected =
    "The signed list is missing, unsigned or invalid. Nothing was accepted.";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// tolvane-cli with exactly this environment; its output goes through files, not pipes.
Run run_cli(const fs::path& dir, const std::vector<std::string>& args,
            std::vector<std::string> environment) {
  const fs::path out = dir / "out.txt";
  const fs::path err = dir / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text{TOLVANE_CLI};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, TOLVANE_CLI, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << TOLVANE_CLI;
    return run;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// The tool list error of one get_state, or what went wrong instead. A list that cannot be had
// is exit status 3.
std::string catalogue_error(const Run& run) {
  const json line = json::parse(run.out, nullptr, false);
  if (run.status != 3 || line.is_discarded() || !line.contains("result")) {
    return "status " + std::to_string(run.status) + ": " + run.out + run.err;
  }
  const json& error = line["result"]["catalogue_error"];
  return error.is_string() ? error.get<std::string>() : "no error";
}

// A folder in OpenSSL's hashed layout holding one certificate, as SSL_CERT_DIR expects.
void write_hashed_folder(const fs::path& folder, const std::string& pem) {
  fs::create_directories(folder);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  std::array<char, 16> name{};
  std::snprintf(name.data(), name.size(), "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  std::ofstream(folder / name.data()) << pem;
}

TEST(CliEnvironment, NothingButHomeSteersTrust) {
  testing::HttpsTestServer server;
  server.serve("/packages/latest-stable.json", "{}");
  testing::TempFolder dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const fs::path root = dir / "root.pem";
  std::ofstream(root) << server.root_pem();
  write_hashed_folder(dir / "certs", server.root_pem());
  const fs::path key_log = dir / "keys.log";
  // A configuration that would allow no cipher the server offers.
  const fs::path config = dir / "openssl.cnf";
  std::ofstream(config) << "openssl_conf = init\n"
                           "[init]\nssl_conf = ssl\n"
                           "[ssl]\nsystem_default = narrow\n"
                           "[narrow]\nCipherString = aNULL:@SECLEVEL=0\n"
                           "Ciphersuites = TLS_AES_128_CCM_8_SHA256\n";

  const std::vector<std::string> trusted = {"--store", server.url("/packages"), "--ca",
                                            root.string(), "get_state"};
  const std::vector<std::string> untrusted = {"--store", server.url("/packages"), "get_state"};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string variable;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the test root given", trusted, "", kConnected},
      {"the test root nowhere", untrusted, "", kUnreachable},
      {"key log file named", trusted, "SSLKEYLOGFILE=" + key_log.string(), kConnected},
      {"OpenSSL configuration named", trusted, "OPENSSL_CONF=" + config.string(), kConnected},
      {"SSL_CERT_FILE names the root", untrusted, "SSL_CERT_FILE=" + root.string(), kUnreachable},
      {"SSL_CERT_DIR holds the root", untrusted, "SSL_CERT_DIR=" + (dir / "certs").string(),
       kUnreachable},
      {"CURL_CA_BUNDLE names the root", untrusted, "CURL_CA_BUNDLE=" + root.string(), kUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    if (!c.variable.empty()) environment.push_back(c.variable);
    EXPECT_EQ(catalogue_error(run_cli(dir.path(), c.args, environment)), c.error);
  }
  EXPECT_FALSE(fs::exists(key_log)) << read_file(key_log);
}

}  // namespace
}  // namespace tolvane
