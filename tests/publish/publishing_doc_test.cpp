// docs/publishing.md as a publisher follows it: every shell block, in order, in one folder,
// against a store served on this computer. The one port the page names is swapped for a free
// one; the block that starts the server runs in the background until the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "publish_runner.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using ::testing::HasSubstr;

std::vector<std::string> shell_blocks(const std::string& markdown) {
  std::vector<std::string> blocks;
  std::size_t at = 0;
  while ((at = markdown.find("\n```sh\n", at)) != std::string::npos) {
    const std::size_t start = at + 7;
    const std::size_t end = markdown.find("\n```\n", start);
    if (end == std::string::npos) break;
    blocks.push_back(markdown.substr(start, end - start + 1));
    at = end;
  }
  return blocks;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string quoted(const fs::path& path) {
  return "'" + replace_all(path.string(), "'", "'\\''") + "'";
}

TEST(PublishingDoc, EveryCommandRuns) {
#if defined(__APPLE__)
  // The page's app is sealed by the host's stand-ins; a Mac needs a Developer ID signature and
  // a notarisation ticket, made with Apple's tools, before release.
  GTEST_SKIP() << "the page's commands are the development host's";
#endif
  const TempFolder temp;
  const fs::path& dir = temp.path();
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const std::string port = std::to_string(free_port());
  const std::string prelude = "export PATH=" + quoted(fs::path(TOLVANE_PUBLISH).parent_path()) +
                              ":\"$PATH\"\ncd " + quoted(work) + "\n";

  const auto blocks = shell_blocks(slurp(fs::path(TOLVANE_SOURCE_DIR) / "docs/publishing.md"));
  ASSERT_GE(blocks.size(), 10u);
  pid_t server = -1;
  std::vector<std::string> outputs;
  for (const auto& block : blocks) {
    const std::string commands = replace_all(block, "8443", port);
    SCOPED_TRACE(commands);
    if (commands.starts_with("tolvane-publish serve ")) {
      ASSERT_EQ(server, -1) << "the page starts one server";
      server = spawn("/bin/bash", {"-c", prelude + "exec " + commands}, dir / "serve.out",
                     dir / "serve.err");
      for (int i = 0; i < 100 && slurp(dir / "serve.out").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_THAT(slurp(dir / "serve.out"), HasSubstr("Serving https://127.0.0.1:" + port))
          << slurp(dir / "serve.err");
      continue;
    }
    const Outcome r = run_program("/bin/bash", {"-e", "-c", prelude + commands}, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    outputs.push_back(r.out);
  }
  ASSERT_NE(server, -1);
  ::kill(server, SIGTERM);
  EXPECT_EQ(wait_for(server), 0);

  // What the page promises along the way: each check saw the release just made, and the key
  // change named the upload order that keeps every client's tool available.
  const std::string all = [&] {
    std::string joined;
    for (const auto& out : outputs) joined += out;
    return joined;
  }();
  EXPECT_THAT(all, HasSubstr("ambrel  1.0.0  Ambrel-1.0.0-macOS-x64.dmg, "));
  EXPECT_THAT(all, HasSubstr("ambrel  1.2.0  Ambrel-1.2.0-macOS-x64.dmg, "));
  EXPECT_THAT(all, HasSubstr("Upload, in this order:\n  1. packages/ambrel/manifest-stable-2.json\n"
                             "  2. packages/latest-stable.json\n"));
  EXPECT_THAT(outputs.back(), HasSubstr("ambrel  1.1.0  Ambrel-1.1.0-macOS-x64.dmg, "));
  EXPECT_THAT(outputs.back(), HasSubstr(", team ABCDE12345\n"));
}

}  // namespace
