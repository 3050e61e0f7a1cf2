// One install run in a process of its own, for the tests that kill a run part way or run it as
// another account. A test process has threads (its HTTPS server), so a forked copy of it may not
// run the install stack; it starts this program instead.
//
//   install_attempt --data DIR --home DIR --store URL --list-key KEY --ca FILE
//                   [--tool NAME=PATH]... [--as-nobody | --as UID:GID] [--umask OCTAL]
//                   [--lock-wait-ms N] [--kill-on-rename-to PATH]
//                   [--kill-after-rename-to PATH [--removals-before-kill N]] ID...
//
// --kill-on-rename-to kills the run just before a rename or swap onto PATH, and
// --kill-after-rename-to just after one; with --removals-before-kill, N removals of a tree
// entry run after it first.
//
// Writes one line per event ("ID PHASE" or "ID result OUTCOME: MESSAGE") to standard output
// and exits 0, 1 when the run failed as a whole (its sentence on standard error), 2 on a usage
// or set-up problem.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "install/install_run.h"
#include "rename_hook.h"
#include "trust/store_config.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

class PrintingSink final : public EventSink {
 public:
  void send_phase(std::string_view id, std::string_view phase) noexcept override {
    std::cout << id << ' ' << phase << '\n' << std::flush;
  }
  void send_result(const InstallResult& r) noexcept override {
    std::cout << r.id << " result " << r.outcome << ": " << r.message << '\n' << std::flush;
  }
};

int usage(const std::string& problem) {
  std::cerr << "install_attempt: " << problem << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(60);  // a run that hangs ends the test instead of holding it
  fs::path data;
  std::optional<fs::path> home;
  StoreSettings store;
  ToolPaths tools = system_tool_paths();
  // "nobody", the tests' unprivileged account (kUnprivilegedId in fake_tools.h), by default.
  std::optional<std::pair<uid_t, gid_t>> account;
  std::optional<mode_t> mask;
  std::optional<std::chrono::milliseconds> lock_wait;
  std::string kill_before;
  std::string kill_after;
  long removals_before_kill = -1;
  std::vector<std::string> ids;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--as-nobody") {
      account = {65534, 65534};
    } else if (!a.starts_with("--")) {
      ids.push_back(a);
    } else if (!has_value) {
      return usage(a + " needs a value");
    } else if (a == "--data") {
      data = args[++i];
    } else if (a == "--home") {
      home = fs::path(args[++i]);
    } else if (a == "--store") {
      store.base_url = args[++i];
    } else if (a == "--list-key") {
      store.list_key = args[++i];
    } else if (a == "--ca") {
      std::ifstream in(args[++i], std::ios::binary);
      std::ostringstream pem;
      pem << in.rdbuf();
      if (!in) return usage("cannot read " + args[i]);
      store.extra_roots_pem = pem.str();
    } else if (a == "--as") {
      const std::string& ids_text = args[++i];
      const std::size_t colon = ids_text.find(':');
      if (colon == std::string::npos) return usage("--as needs UID:GID");
      account = {static_cast<uid_t>(std::stoul(ids_text.substr(0, colon))),
                 static_cast<gid_t>(std::stoul(ids_text.substr(colon + 1)))};
    } else if (a == "--umask") {
      mask = static_cast<mode_t>(std::stoul(args[++i], nullptr, 8));
    } else if (a == "--lock-wait-ms") {
      lock_wait = std::chrono::milliseconds(std::stol(args[++i]));
    } else if (a == "--kill-on-rename-to") {
      kill_before = args[++i];
    } else if (a == "--kill-after-rename-to") {
      kill_after = args[++i];
    } else if (a == "--removals-before-kill") {
      removals_before_kill = std::stol(args[++i]);
    } else if (a == "--tool") {
      const std::string& assignment = args[++i];
      const std::size_t eq = assignment.find('=');
      const std::string name = assignment.substr(0, eq);
      const fs::path path =
          eq == std::string::npos ? fs::path() : fs::path(assignment.substr(eq + 1));
      if (name == "hdiutil") {
        tools.hdiutil = path;
      } else if (name == "codesign") {
        tools.codesign = path;
      } else if (name == "ditto") {
        tools.ditto = path;
      } else if (name == "spctl") {
        tools.spctl = path;
      } else {
        return usage("unknown tool " + name);
      }
    } else {
      return usage("unknown option " + a);
    }
  }
  if (account) {
    const gid_t group = account->second;
    if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(account->first) != 0) {
      return usage("cannot become " + std::to_string(account->first));
    }
  }
  if (mask) ::umask(*mask);
  if (!kill_before.empty()) {
    testing::set_rename_hook([kill_before](const char*, const char* to, bool) {
      if (kill_before == to) ::raise(SIGKILL);
      return 0;
    });
  }
  // After the rename onto kill_after: at once, or at the removal after the first N.
  long removals_left = -1;
  if (!kill_after.empty()) {
    testing::set_renamed_hook([&](const char*, const char* to, bool) {
      if (kill_after != to) return;
      if (removals_before_kill < 0) ::raise(SIGKILL);
      removals_left = removals_before_kill;
    });
    testing::set_unlink_hook([&] {
      if (removals_left == 0) ::raise(SIGKILL);
      if (removals_left > 0) --removals_left;
    });
  }
  PrintingSink sink;
  InstallContext context{.data_dir = data,
                         .home = home,
                         .store = [store] { return store_config(store); },
                         .tools = tools,
                         .events = sink};
  if (lock_wait) context.lock_wait = *lock_wait;
  const auto results = run_install(context, ids);
  if (!results) {
    std::cerr << results.error() << '\n';
    return 1;
  }
  return 0;
}
