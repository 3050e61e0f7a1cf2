#include "settings/link_opener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_folder.h"

namespace tolvane {
namespace {

using testing::TempFolder;

struct Launch {
  std::filesystem::path program;
  std::string argument;
  bool operator==(const Launch&) const = default;
};

// Records what would have been started instead of starting it.
struct RecordingLauncher {
  std::vector<Launch> launches;
  Result<void> answer;
  Launcher launcher() {
    return [this](const std::filesystem::path& program, const std::string& argument) {
      launches.push_back({program, argument});
      return answer;
    };
  }
};

constexpr const char* kNotPlain = "That is not a plain https address.";
constexpr const char* kNotOurs = "That address is not one of the Tolvane sites.";

TEST(LinkOpener, DomainsAreThePublishersInOrder) {
  ASSERT_EQ(allowed_link_domains.size(), 4u);
  EXPECT_EQ(allowed_link_domains[0], "tolvane.app");
  EXPECT_EQ(allowed_link_domains[1], "ambrel.app");
  EXPECT_EQ(allowed_link_domains[2], "dovrik.app");
  EXPECT_EQ(allowed_link_domains[3], "nessel.app");
}

TEST(LinkOpener, OpensOnlyPlainAddressesOnThePublishersSites) {
  struct Case {
    std::string url;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"https://tolvane.app", std::nullopt},
      {"https://tolvane.app/", std::nullopt},
      {"https://tolvane.app/privacy", std::nullopt},
      {"https://tolvane.app/privacy/", std::nullopt},
      {"https://ambrel.app/support/", std::nullopt},
      {"https://dovrik.app/", std::nullopt},
      {"https://nessel.app/a/b%20c", std::nullopt},
      {"https://tessary.tolvane.app/support/", std::nullopt},
      {"https://a.b.c.lumbra.tolvane.app/x", std::nullopt},
      {"https://TOLVANE.APP/Privacy", std::nullopt},
      {"https://Docs.Ambrel.App/", std::nullopt},
      {"https://eviltolvane.app/", kNotOurs},
      {"https://xambrel.app/", kNotOurs},
      {"https://tolvane.app.example.com/", kNotOurs},
      {"https://ambrel.app.evil.app/", kNotOurs},
      {"https://tolvane.app:443/", kNotOurs},
      {"https://tolvane.app:8443/privacy", kNotOurs},
      {"https://tolvane.app./", kNotOurs},
      {"https://tolvane.ap/", kNotOurs},
      {"https://app/", kNotOurs},
      {"https://example.com/tolvane.app", kNotOurs},
      {"https://t\xC3\xB6lvane.app/", kNotOurs},
      {"https://tolvane.app/?x=1", kNotPlain},
      {"https://tolvane.app/privacy?", kNotPlain},
      {"https://tolvane.app/#top", kNotPlain},
      {"https://tolvane.app#", kNotPlain},
      {"https://user@tolvane.app/", kNotPlain},
      {"https://tolvane.app/a b", kNotPlain},
      {"https://tolvane.app\\@evil.com/", kNotPlain},
      {"http://tolvane.app/", kNotPlain},
      {"HTTPS://tolvane.app/", kNotPlain},
      {"https://", kNotPlain},
      {"https:///tolvane.app", kNotPlain},
      {"https://.tolvane.app/", kNotPlain},
      {"https://:443/", kNotPlain},
      {"https://tolvane.app/" + std::string(4096, 'a'), kNotPlain},
      {"", kNotPlain},
      {"javascript:alert(1)", kNotPlain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingLauncher fake;
    const auto answer = open_link(c.url, "/usr/bin/open", fake.launcher());
    const auto checked = check_link(c.url);
    if (c.refusal) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.refusal);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.refusal);
      EXPECT_TRUE(fake.launches.empty());
    } else {
      EXPECT_TRUE(answer);
      EXPECT_TRUE(checked);
      // Exactly one start, with the address as the page sent it, capitals included.
      EXPECT_EQ(fake.launches, (std::vector<Launch>{{"/usr/bin/open", c.url}}));
    }
  }
}

TEST(LinkOpener, StartFailureIsTheAnswer) {
  RecordingLauncher fake;
  fake.answer = fail("No such file or directory (os error 2)");
  const auto answer = open_link("https://tolvane.app/", "/usr/bin/open", fake.launcher());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
}

TEST(LinkOpener, RealLauncherReportsAMissingProgram) {
  TempFolder dir;
  const auto answer = launch_detached(dir / "no-such-opener", "https://tolvane.app/");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LinkOpener, RealLauncherPassesOneArgumentAndLeavesNoZombie) {
  TempFolder dir;
  const auto opener = dir / "opener";
  const auto out = dir / "out";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '"
           << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

  const std::string url = "https://Tolvane.app/a b'$(x)";
  ASSERT_TRUE(launch_detached(opener, url));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream lines(read_file(out));
  std::string pid, count, argument;
  std::getline(lines, pid);
  std::getline(lines, count);
  std::getline(lines, argument);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(argument, url);
  ASSERT_FALSE(pid.empty());

  // Once it has ended, the child must be reaped: a zombie still answers kill(pid, 0).
  const pid_t child = std::stoi(pid);
  while (::kill(child, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int answer = ::kill(child, 0);
  const int error = errno;
  EXPECT_TRUE(answer == -1 && error == ESRCH) << "kill(" << child << ", 0) answered " << answer;
}

}  // namespace
}  // namespace tolvane
