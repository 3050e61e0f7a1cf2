// A launchctl for the administration guide's test: bootstrap, kickstart, print and bootout of
// jobs described by launchd property lists, read with plutil as launchd reads them. kickstart
// runs the job as launchd would (its ProgramArguments, launchd's environment with the plist's
// EnvironmentVariables, its output files) but waits for it, so that the guide's next command
// sees what it wrote. Jobs run as the calling account; a test cannot become root.
//
// Environment: LAUNCHD_STATE (a folder for the loaded jobs), LAUNCHD_PLUTIL (the plutil to
// read plists with), LAUNCHD_ROOT_HOME (root's HOME, a system job's default).

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "spawn_args.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    std::cerr << "launchctl stand-in: " << name << " is not set\n";
    std::exit(64);
  }
  return value;
}

// Runs argv with the given environment and streams; answers its exit status.
int spawn_wait(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               const std::string& out_path, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.empty() ? "/dev/null" : out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  tolvane::testing::CStrings argv(args);
  tolvane::testing::CStrings envp(environment);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 127;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<std::string> run_for_output(const std::vector<std::string>& args) {
  const fs::path out = fs::path(env("LAUNCHD_STATE")) / ".plutil.out";
  fs::remove(out);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  if (spawn_wait(args, environment, out.string(), "") != 0) {
    fs::remove(out);
    return std::nullopt;
  }
  std::string text;
  {
    std::ifstream in(out, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(out);
  return text;
}

// "system" or "gui/UID" of this account.
bool known_domain(const std::string& domain) {
  return domain == "system" || domain == "gui/" + std::to_string(::getuid());
}

fs::path job_file(const std::string& service) {
  std::string name = service;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return fs::path(env("LAUNCHD_STATE")) / (name + ".json");
}

int bootstrap(const std::string& domain, const std::string& plist) {
  if (!known_domain(domain)) {
    std::cerr << "Bootstrap failed: 125: Domain does not support specified action\n";
    return 125;
  }
  struct stat st {};
  if (::stat(plist.c_str(), &st) != 0) {
    std::cerr << "Bootstrap failed: 2: No such file or directory\n";
    return 2;
  }
  // launchd refuses a system job whose plist others may change.
  if (domain == "system" && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::cerr << "Bootstrap failed: 5: Input/output error\n";
    return 5;
  }
  const auto text = run_for_output({env("LAUNCHD_PLUTIL"), "-convert", "json", "-o", "-", plist});
  const json job = text ? json::parse(*text, nullptr, false) : json();
  const bool valid = job.is_object() && job.contains("Label") && job["Label"].is_string() &&
                     job.contains("ProgramArguments") && job["ProgramArguments"].is_array() &&
                     !job["ProgramArguments"].empty();
  if (!valid) {
    std::cerr << "Bootstrap failed: 5: Input/output error\n";
    return 5;
  }
  for (const json& arg : job["ProgramArguments"]) {
    if (!arg.is_string()) {
      std::cerr << "Bootstrap failed: 5: Input/output error\n";
      return 5;
    }
  }
  const fs::path file = job_file(domain + "/" + job["Label"].get<std::string>());
  if (fs::exists(file)) {
    std::cerr << "Bootstrap failed: 5: Input/output error\n";
    return 5;
  }
  std::ofstream(file) << json{{"domain", domain}, {"plist", plist}, {"job", job}}.dump();
  return 0;
}

std::optional<json> loaded(const std::string& service) {
  std::ifstream in(job_file(service));
  if (!in) return std::nullopt;
  return json::parse(in, nullptr, false);
}

int kickstart(const std::string& service) {
  auto state = loaded(service);
  if (!state) {
    std::cerr << "Could not find service \"" << service << "\" in domain\n";
    return 113;
  }
  const json& job = (*state)["job"];
  const bool system = (*state)["domain"] == "system";
  std::vector<std::string> args = job["ProgramArguments"].get<std::vector<std::string>>();
  // launchd's own environment for a job, then the plist's.
  json variables = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                    {"HOME", system ? env("LAUNCHD_ROOT_HOME") : env("HOME")}};
  if (job.contains("EnvironmentVariables")) variables.update(job["EnvironmentVariables"]);
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables.items()) {
    environment.push_back(name + "=" + value.get<std::string>());
  }
  const int status = spawn_wait(args, environment, job.value("StandardOutPath", ""),
                                job.value("StandardErrorPath", ""));
  (*state)["last_exit_code"] = status;
  std::ofstream(job_file(service), std::ios::trunc) << state->dump();
  return 0;
}

int print(const std::string& service) {
  auto state = loaded(service);
  if (!state) {
    std::cerr << "Could not find service \"" << service << "\" in domain\n";
    return 113;
  }
  std::cout << service << " = {\n\tpath = " << (*state)["plist"].get<std::string>() << "\n";
  if (state->contains("last_exit_code")) {
    std::cout << "\tlast exit code = " << (*state)["last_exit_code"].get<int>() << "\n";
  } else {
    std::cout << "\tlast exit code = (never exited)\n";
  }
  std::cout << "}\n";
  return 0;
}

int bootout(const std::string& domain, const std::string& plist) {
  for (const auto& entry : fs::directory_iterator(env("LAUNCHD_STATE"))) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const json state = json::parse(in, nullptr, false);
    if (state.is_object() && state["domain"] == domain && state["plist"] == plist) {
      in.close();
      fs::remove(entry.path());
      return 0;
    }
  }
  std::cerr << "Boot-out failed: 5: Input/output error\n";
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "bootstrap") return bootstrap(args[1], args[2]);
  if (args.size() == 3 && args[0] == "bootout") return bootout(args[1], args[2]);
  if (args.size() == 2 && args[0] == "kickstart") return kickstart(args[1]);
  if (args.size() == 3 && args[0] == "kickstart" && args[1] == "-k") return kickstart(args[2]);
  if (args.size() == 2 && args[0] == "print") return print(args[1]);
  std::cerr << "launchctl stand-in: unsupported: ";
  for (const auto& a : args) std::cerr << a << ' ';
  std::cerr << '\n';
  return 64;
}
