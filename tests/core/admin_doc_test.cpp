// docs/administration.md is run as written: every line of its shell blocks, in order, and
// every property list it says to save, against a test store. The Mac's folders it names
// (/Applications, /usr/local, /Library, /var, /Users) are moved into a scratch root; sudo runs
// the command as this account (-H with root's home in that root), and launchctl is a
// stand-in that runs a job as launchd would.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app_builder.h"
#include "platform/product.h"
#include "platform/tool_paths.h"
#include "spawn_args.h"
#include "store_builder.h"
#include "temp_folder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

// The guide's Mac folders, each moved under root; a name counts only where a path begins.
std::string move_under(const std::string& text, const fs::path& root) {
  static const std::array<std::string, 6> kFolders = {"/Applications", "/usr/local", "/Library",
                                                      "/var/root",     "/var/log",   "/Users"};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const bool at_start =
        i == 0 || std::string_view(" '\"=>(").find(text[i - 1]) != std::string_view::npos;
    bool moved = false;
    for (const std::string& folder : kFolders) {
      if (at_start && text.compare(i, folder.size(), folder) == 0) {
        out += root.string() + folder;
        i += folder.size();
        moved = true;
        break;
      }
    }
    if (!moved) out += text[i++];
  }
  return out;
}

struct Block {
  std::string kind;     // "sh" or "xml"
  std::string save_as;  // for a property list: the path the text before it names
  std::vector<std::string> lines;
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line;
  std::string last_prose;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("```")) {
      if (inside) {
        inside = false;
        continue;
      }
      inside = true;
      Block block{line.substr(3), "", {}};
      const std::size_t open = last_prose.find('`');
      const std::size_t close = last_prose.find('`', open + 1);
      if (open != std::string::npos && close != std::string::npos) {
        block.save_as = last_prose.substr(open + 1, close - open - 1);
      }
      blocks.push_back(std::move(block));
      continue;
    }
    if (inside) {
      blocks.back().lines.push_back(line);
    } else if (!line.empty()) {
      last_prose = line;
    }
  }
  return blocks;
}

struct Ran {
  std::string command;
  int status = -1;
  std::string out;
  std::string err;
};

Ran run_shell(const std::string& command, const std::vector<std::string>& environment,
              const fs::path& scratch) {
  const fs::path out = scratch / "out.txt";
  const fs::path err = scratch / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  testing::CStrings argv({"/bin/sh", "-c", command});
  testing::CStrings envp(environment);
  const testing::ShellSignals signals;
  pid_t pid = 0;
  Ran ran;
  ran.command = command;
  const int spawned =
      ::posix_spawn(&pid, argv.data()[0], &actions, signals.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return ran;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.out = read_file(out);
  ran.err = read_file(err);
  return ran;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

const Ran* find_run(const std::vector<Ran>& runs, const std::string& command) {
  for (const Ran& ran : runs) {
    if (ran.command == command) return &ran;
  }
  return nullptr;
}

TEST(AdministrationGuide, EveryCommandRunsAsWrittenAgainstATestStore) {
  // The daemon's settings install into /Applications, which the root does not move.
  if (fs::exists("/Applications")) GTEST_SKIP() << "this system has an /Applications folder";
  const std::vector<Block> blocks = fenced_blocks(read_file(TOLVANE_ADMIN_GUIDE));

  testing::TempFolder work;
  const fs::path root = work / "root";
  const fs::path home = work / "home";
  const fs::path scratch = work / "scratch";
  fs::create_directories(scratch);
  // What a Mac has before the guide begins.
  for (const char* folder : {"Library/LaunchDaemons", "var/root", "var/log", "Users/Shared"}) {
    fs::create_directories(root / folder);
  }
  fs::create_directories(home / "Library/LaunchAgents");

  // A store with an update of Ambrel, which this account has installed in its own folder.
  testing::StorePlan plan;
  plan.tools.push_back(testing::tool("ambrel", "1.1.0"));
  plan.tools[0].artifacts[0].bytes = testing::build_image(
      work / "image",
      {{.bundle_name = "Ambrel.app", .bundle_id = "app.ambrel", .version = "1.1.0"}});
  plan.tools.push_back(testing::tool("tessary", "2.0.0"));
  testing::TestStore store(plan);
  (void)testing::build_app(
      home / "Applications",
      {.bundle_name = "Ambrel.app", .bundle_id = "app.ambrel", .version = "1.0.0"});
  write_file(home / "Library/Application Support/com.tolvane.app/settings.json",
             R"({"keep_apps_updated": false, "channel": "stable", "install_location": "user"})",
             fs::perms::owner_read | fs::perms::owner_write);

  // The app's helper, pointed at the test store by options after the command.
  const fs::path ca = work / "root.pem";
  std::ofstream(ca) << store.settings().extra_roots_pem;
  const auto rwx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                   fs::perms::others_read | fs::perms::others_exec;
  write_file(root / "Applications/Tolvane.app/Contents/Helpers/tolvane-cli",
             "#!/bin/sh\nexec " + quoted(TOLVANE_CLI) + " \"$@\" --store " +
                 quoted(store.base_url()) + " --list-key " + quoted(store.settings().list_key) +
                 " --ca " + quoted(ca.string()) + "\n",
             rwx);
  const fs::path stubs = work / "stubs";
  write_file(stubs / "sudo",
             "#!/bin/sh\n# This account stands in for root; -H gives root's home.\n"
             "if [ \"$1\" = -H ]; then shift; HOME=" +
                 quoted((root / "var/root").string()) + "; export HOME; fi\nexec \"$@\"\n",
             rwx);
  fs::create_symlink(TOLVANE_LAUNCHCTL, stubs / "launchctl");
  fs::create_directories(work / "launchd");

  const std::vector<std::string> environment = {
      "HOME=" + home.string(),
      "PATH=" + (root / "usr/local/bin").string() + ":" + stubs.string() + ":/usr/bin:/bin",
      "LAUNCHD_STATE=" + (work / "launchd").string(),
      "LAUNCHD_PLUTIL=" + system_tool_paths().plutil.string(),
      "LAUNCHD_ROOT_HOME=" + (root / "var/root").string()};

  std::vector<Ran> runs;
  for (const Block& block : blocks) {
    if (block.kind == "xml") {
      ASSERT_FALSE(block.save_as.empty()) << "a property list with no place to save it";
      std::string target = block.save_as;
      if (target.starts_with("~/")) target = home.string() + target.substr(1);
      std::string text;
      for (const std::string& line : block.lines) text += line + "\n";
      write_file(move_under(target, root), move_under(text, root),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read);
      continue;
    }
    ASSERT_EQ(block.kind, "sh");
    for (const std::string& line : block.lines) {
      if (line.empty() || line.starts_with("#")) continue;
      Ran ran = run_shell(move_under(line, root), environment, scratch);
      ran.command = line;
      SCOPED_TRACE(line);
      EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
      EXPECT_EQ(ran.err, "");
      runs.push_back(std::move(ran));
    }
  }

  // The commands the guide must keep, and what each was seen to do.
  const auto ran = [&](const std::string& command) {
    const Ran* found = find_run(runs, command);
    EXPECT_NE(found, nullptr) << "the guide no longer runs: " << command;
    return found != nullptr ? found->out : std::string();
  };
  EXPECT_EQ(ran("tolvane-cli --version"), "tolvane-cli " + std::string(kAppVersion) + "\n");
  EXPECT_THAT(ran("tolvane-cli help verify"),
              ::testing::StartsWith("usage: tolvane-cli [OPTIONS] verify [ID...]"));
  EXPECT_THAT(ran("sudo -H tolvane-cli get_state"),
              ::testing::HasSubstr("\"install_root\":\"/Applications\""));
  EXPECT_THAT(ran("tolvane-cli verify"),
              ::testing::HasSubstr(R"("verdict":"outdated","detail":"Ambrel 1.0.0 is older)"));
  EXPECT_EQ(ran("tolvane-cli install --outdated | head -1"),
            R"({"event":"install-phase","payload":{"id":"ambrel","phase":"downloading"}})"
            "\n");
  EXPECT_THAT(ran("tolvane-cli verify ambrel"),
              ::testing::StartsWith(R"({"id":"ambrel","verdict":"ok")"));
  EXPECT_THAT(ran("tolvane-cli install --reinstall ambrel"),
              ::testing::HasSubstr(R"("outcome":"updated","message":"Reinstalled Ambrel 1.1.0.")"));
  // The agent ran as this account, the daemon with root's HOME and its settings.
  EXPECT_EQ(ran("tail -n 1 /Users/Shared/tolvane-update.log"),
            R"({"result":{"tools":1,"problems":0}})"
            "\n");
  EXPECT_EQ(ran("tail -n 1 /var/log/tolvane-update.log"), R"({"result":{"tools":0,"problems":0}})"
                                                          "\n");
  EXPECT_THAT(ran("sudo launchctl print system/com.example.tolvane-update"),
              ::testing::HasSubstr("last exit code = 0\n"));
  EXPECT_TRUE(fs::exists(root / "var/root/Library/Application Support/com.tolvane.app/lists/"
                                "latest-stable.json"));
  EXPECT_EQ(read_file(root / "var/log/tolvane-update.err"), "");
  EXPECT_EQ(read_file(root / "Users/Shared/tolvane-update.err"), "");
  EXPECT_TRUE(fs::is_empty(work / "launchd")) << "both jobs are booted out at the end";
  EXPECT_TRUE(fs::is_symlink(root / "usr/local/bin/tolvane-cli"));
}

}  // namespace
}  // namespace tolvane
