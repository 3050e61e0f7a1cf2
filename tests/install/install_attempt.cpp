// One install run in a process of its own, for the tests that kill a run part way or run it as
// another account. A test process has threads (its HTTPS server), so a forked copy of it may not
// run the install stack; it starts this program instead.
//
//   install_attempt --data DIR --home DIR --store URL --list-key KEY --ca FILE
//                   [--tool NAME=PATH]... [--as-nobody] [--kill-on-rename-to PATH] ID...
//
// Writes one line per event ("ID PHASE" or "ID result OUTCOME: MESSAGE") to standard output
// and exits 0, 1 when the run failed as a whole (its sentence on standard error), 2 on a usage
// or set-up problem.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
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
  bool as_nobody = false;
  std::string kill_target;
  std::vector<std::string> ids;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--as-nobody") {
      as_nobody = true;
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
    } else if (a == "--kill-on-rename-to") {
      kill_target = args[++i];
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
  // "nobody", the tests' unprivileged account (kUnprivilegedId in fake_tools.h).
  if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    return usage("cannot become nobody");
  }
  if (!kill_target.empty()) {
    testing::set_rename_hook([kill_target](const char*, const char* to) {
      if (kill_target == to) ::raise(SIGKILL);
      return 0;
    });
  }
  PrintingSink sink;
  const InstallContext context{.data_dir = data,
                               .home = home,
                               .store = [store] { return store_config(store); },
                               .tools = tools,
                               .events = sink};
  const auto results = run_install(context, ids);
  if (!results) {
    std::cerr << results.error() << '\n';
    return 1;
  }
  return 0;
}
