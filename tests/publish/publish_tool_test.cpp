// tolvane-publish as the publisher runs it: every document it writes must pass the app's own
// verification, every description the app would refuse must be refused with the app's
// sentence, and its images, seals and store must be what the host's stand-ins and the app's
// tool-list load accept.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_builder.h"
#include "publish_runner.h"
#include "store_builder.h"
#include "trust/fetcher.h"
#include "trust/signed_document.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::testing;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kRefusedList =
    "The signed list is missing, unsigned or invalid. Nothing was accepted.";

std::string info_plist(const std::string& id, const std::string& version) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
         "<string>" +
         id + "</string><key>CFBundleShortVersionString</key><string>" + version +
         "</string></dict></plist>\n";
}

class PublishTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "publish-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // hdiutil's stand-in leaves mounted trees read-only.
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_directory() && !it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(dir_);
  }

  Outcome publish(const std::vector<std::string>& args) {
    return run_program(TOLVANE_PUBLISH, args, dir_);
  }
  Outcome standin(const char* tool, const std::vector<std::string>& args) {
    return run_program(fs::path(TOLVANE_STANDINS) / tool, args, dir_);
  }

  std::string keygen(const std::string& name) {
    const Outcome r = publish({"keygen", (dir_ / name).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string pub = r.out;
    if (!pub.empty() && pub.back() == '\n') pub.pop_back();
    return pub;
  }

  fs::path dir_;
};

TEST_F(PublishTool, KeygenAndSignRoundTripThroughTheAppsVerifier) {
  const std::string pub = keygen("list");
  EXPECT_EQ(pub.size(), 44u);
  EXPECT_EQ(slurp(dir_ / "list.pub"), pub + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "list.secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = slurp(dir_ / "list.secret");

  // A second keygen on the same name never replaces the secret.
  const Outcome again = publish({"keygen", (dir_ / "list").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "tolvane-publish: \"" + (dir_ / "list.secret").string() +
                           "\" already exists; it was left as it was.\n");
  EXPECT_EQ(slurp(dir_ / "list.secret"), secret);
  EXPECT_THAT(again.out + again.err, Not(HasSubstr(secret.substr(0, 40))));

  // Spacing, member order and escapes of the payload file do not matter to the signature.
  spit(dir_ / "payload.json", "{ \"b\": [1, 2],\n  \"a\": \"caf\\u00e9 \\/ ok\" }");
  const Outcome signed_out =
      publish({"sign", "--key", (dir_ / "list.secret").string(), (dir_ / "payload.json").string()});
  ASSERT_EQ(signed_out.status, 0) << signed_out.err;
  auto payload = tolvane::verify_signed_document(signed_out.out, pub);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*payload, nlohmann::json::parse(R"({"a":"café / ok","b":[1,2]})"));

  const std::string other = keygen("other");
  auto refused = tolvane::verify_signed_document(signed_out.out, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRefusedList);

  // --out writes the same document whole, and nothing else is left in the folder.
  const Outcome to_file =
      publish({"sign", "--key", (dir_ / "list.secret").string(), "--out",
               (dir_ / "signed.json").string(), (dir_ / "payload.json").string()});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_TRUE(tolvane::verify_signed_document(slurp(dir_ / "signed.json"), pub));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp-")));
  }

  // A secret other users could read is not used.
  fs::permissions(dir_ / "list.secret", fs::perms::group_read, fs::perm_options::add);
  const Outcome loose =
      publish({"sign", "--key", (dir_ / "list.secret").string(), (dir_ / "payload.json").string()});
  EXPECT_EQ(loose.status, 1);
  EXPECT_EQ(loose.err, "tolvane-publish: The secret key \"" + (dir_ / "list.secret").string() +
                           "\" can be read by other users; make it private (chmod 600) first.\n");
}

TEST_F(PublishTool, ManifestNamesAndMeasuresEachPackageAndRefusesWhatTheAppRefuses) {
  const std::string pub = keygen("ambrel");
  const std::string x64_image = build_image(dir_, {AppPlan{.version = "1.4.0"}});
  const std::string arm_image = build_image(dir_, {AppPlan{.version = "1.4.0-arm"}});
  spit(dir_ / "pkg.dmg", x64_image);
  spit(dir_ / "arm.dmg", arm_image);
  const std::string key = (dir_ / "ambrel.secret").string();
  const Outcome ok = publish(
      {"manifest", "--key", key, "--prefix", "Ambrel", "--version", "1.4.0", "--package",
       "macos/x86_64=" + (dir_ / "pkg.dmg").string() + "@https://127.0.0.1/a.dmg", "--package",
       "macos/arm64=" + (dir_ / "arm.dmg").string() + "@https://127.0.0.1/b.dmg"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto payload = tolvane::verify_signed_document(ok.out, pub);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*payload, (nlohmann::json{{"format_version", 1},
                                      {"version", "1.4.0"},
                                      {"artifacts",
                                       {{{"platform", "macos"},
                                         {"architecture", "x86_64"},
                                         {"filename", "Ambrel-1.4.0-macOS-x64.dmg"},
                                         {"sha256", sha256_hex(x64_image)},
                                         {"size", x64_image.size()},
                                         {"url", "https://127.0.0.1/a.dmg"}},
                                        {{"platform", "macos"},
                                         {"architecture", "arm64"},
                                         {"filename", "Ambrel-1.4.0-macOS-arm64.dmg"},
                                         {"sha256", sha256_hex(arm_image)},
                                         {"size", arm_image.size()},
                                         {"url", "https://127.0.0.1/b.dmg"}}}}}));

  const std::string pkg = (dir_ / "pkg.dmg").string();
  const std::string short_version = (dir_ / "short.dmg").string();
  spit(short_version, build_image(dir_, {AppPlan{.version = "1.4"}}));
  const std::string empty = (dir_ / "empty.dmg").string();
  spit(empty, build_image(dir_, {}));
  struct Case {
    std::string version;
    std::vector<std::string> packages;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"1.4",
       {"macos/x86_64=" + pkg + "@https://127.0.0.1/a.dmg"},
       "The app's signed manifest has an unsupported version. Refused."},
      {"1.4.0-beta",
       {"macos/x86_64=" + pkg + "@https://127.0.0.1/a.dmg"},
       "The app's signed manifest has an unsupported version. Refused."},
      {"1.4.0",
       {"macos/x86_64=" + pkg + "@http://127.0.0.1/a.dmg"},
       "An address in the signed list is not a plain https address. Refused."},
      {"1.4.0",
       {"macos/arm64=" + pkg + "@https://127.0.0.1/a.dmg",
        "macos/arm64=" + pkg + "@https://127.0.0.1/b.dmg"},
       "The app's signed manifest lists a platform twice. Refused."},
      {"1.4.0",
       {"linux/x86_64=" + pkg + "@https://127.0.0.1/a.dmg"},
       "linux/x86_64 is not a package the app knows; use macos/x86_64, macos/arm64 or "
       "windows/x64."},
      {"1.4.0",
       {"macos/x86_64=" + (dir_ / "missing.dmg").string() + "@https://127.0.0.1/a.dmg"},
       "The package \"" + (dir_ / "missing.dmg").string() + "\" is not a readable file."},
      // The install opens each image and would refuse these after the download.
      {"1.4.1",
       {"macos/x86_64=" + pkg + "@https://127.0.0.1/a.dmg"},
       "The app in \"" + pkg +
           "\" is version 1.4.0, not the 1.4.1 given with --version; clients would refuse it."},
      {"1.4.0",
       {"macos/x86_64=" + short_version + "@https://127.0.0.1/a.dmg"},
       "The app in \"" + short_version +
           "\" is version 1.4, not the 1.4.0 given with --version; clients would refuse it."},
      {"1.4.0",
       {"macos/x86_64=" + empty + "@https://127.0.0.1/a.dmg"},
       "The package \"" + empty +
           "\" cannot be used: The package must contain exactly one app; it has 0. Refused."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    std::vector<std::string> args = {"manifest", "--key",  key,
                                     "--prefix", "Ambrel", "--version",
                                     c.version,  "--out",  (dir_ / "m.json").string()};
    for (const auto& p : c.packages) {
      args.push_back("--package");
      args.push_back(p);
    }
    const Outcome r = publish(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvane-publish: " + c.sentence + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "m.json"));
  }

  // A manifest already written is replaced only when the publisher says so.
  const std::vector<std::string> to_file = {"manifest",
                                            "--key",
                                            key,
                                            "--prefix",
                                            "Ambrel",
                                            "--version",
                                            "1.4.0",
                                            "--out",
                                            (dir_ / "m.json").string(),
                                            "--package",
                                            "macos/x86_64=" + pkg + "@https://127.0.0.1/a.dmg"};
  ASSERT_EQ(publish(to_file).status, 0);
  spit(dir_ / "m.json", "kept");
  const Outcome again = publish(to_file);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "tolvane-publish: \"" + (dir_ / "m.json").string() +
                           "\" already exists; it was left as it was (--force replaces it).\n");
  EXPECT_EQ(slurp(dir_ / "m.json"), "kept");
  std::vector<std::string> forced = to_file;
  forced.push_back("--force");
  ASSERT_EQ(publish(forced).status, 0);
  EXPECT_TRUE(tolvane::verify_signed_document(slurp(dir_ / "m.json"), pub));
}

TEST_F(PublishTool, ListAndDetailsDescriptionsAreRefusedWithTheAppsSentence) {
  const std::string list_pub = keygen("list");
  const std::string tool_pub = keygen("ambrel");
  const std::string key = (dir_ / "list.secret").string();
  const nlohmann::json app = {{"id", "ambrel"},
                              {"name", "Ambrel"},
                              {"summary", "Colour picker."},
                              {"package_prefix", "Ambrel"},
                              {"bundle_name", "Ambrel.app"},
                              {"manifest_url", "https://127.0.0.1/ambrel/manifest.json"},
                              {"public_key_file", "ambrel.pub"},
                              {"info_url", "https://127.0.0.1/ambrel/details.json"}};
  const nlohmann::json list = {{"channel", "stable"}, {"apps", {app}}};

  spit(dir_ / "list-ok.json", list.dump());
  const Outcome ok = publish({"list", "--key", key, (dir_ / "list-ok.json").string()});
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto payload = tolvane::verify_signed_document(ok.out, list_pub);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ((*payload)["format_version"], 1);
  EXPECT_EQ((*payload)["apps"][0]["public_key"], tool_pub);
  EXPECT_EQ((*payload)["apps"][0]["enabled"], true);
  EXPECT_FALSE((*payload)["apps"][0].contains("public_key_file"));

  const auto with = [&](const std::string& member, const nlohmann::json& value) {
    nlohmann::json changed = list;
    changed["apps"][0][member] = value;
    return changed;
  };
  nlohmann::json twice = list;
  twice["apps"].push_back(app);
  nlohmann::json version2 = list;
  version2["format_version"] = 2;
  struct Case {
    nlohmann::json description;
    std::string sentence;
  };
  const std::vector<Case> list_cases = {
      {twice, "The signed list repeats an app."},
      {with("bundle_name", "Ambrel.APP"), "The signed list has an invalid app bundle name."},
      {with("summary", "Opens PIMSEY files."), "Pimsey is not part of this list."},
      {with("manifest_url", "http://127.0.0.1/m.json"),
       "An address in the signed list is not a plain https address. Refused."},
      {with("public_key", "abc="), "The signed list has an invalid app key."},
      {with("id", "am brel"), "The signed list has an invalid app entry."},
      {version2, "The signed list has an unsupported format version."},
  };
  for (const auto& c : list_cases) {
    SCOPED_TRACE(c.sentence);
    nlohmann::json description = c.description;
    if (description["apps"][0].contains("public_key"))
      description["apps"][0].erase("public_key_file");
    spit(dir_ / "list.json", description.dump());
    const Outcome r = publish({"list", "--key", key, "--out", (dir_ / "out.json").string(),
                               (dir_ / "list.json").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvane-publish: " + c.sentence + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.json"));
  }

  const nlohmann::json details = {{"app_id", "ambrel"},           {"version", "1.4.0"},
                                  {"released", "2026-11-24"},     {"notes", {"Faster start."}},
                                  {"needs", "macOS 11 or later"}, {"platforms", {"macOS (Intel)"}},
                                  {"site", "https://ambrel.app/"}};
  spit(dir_ / "details-ok.json", details.dump());
  const Outcome good = publish({"details", "--key", key, (dir_ / "details-ok.json").string()});
  ASSERT_EQ(good.status, 0) << good.err;
  auto details_payload = tolvane::verify_signed_document(good.out, list_pub);
  ASSERT_TRUE(details_payload) << details_payload.error();
  EXPECT_EQ((*details_payload)["format_version"], 1);
  EXPECT_EQ((*details_payload)["site"], "https://ambrel.app/");

  const auto details_with = [&](const std::string& member, const nlohmann::json& value) {
    nlohmann::json changed = details;
    changed[member] = value;
    return changed;
  };
  const std::vector<Case> details_cases = {
      {details_with("site", "http://ambrel.app/"),
       "An address in the signed list is not a plain https address. Refused."},
      {details_with("notes", nlohmann::json::array()),
       "The tool's signed details are missing or invalid. Refused."},
      {details_with("released", "2026/11/24"),
       "The tool's signed details are missing or invalid. Refused."},
      {details_with("needs", "two\nlines"),
       "The tool's signed details are missing or invalid. Refused."},
      {details_with("homepage", "https://ambrel.app/"),
       "The tool's signed details are missing or invalid. Refused."},
  };
  for (const auto& c : details_cases) {
    SCOPED_TRACE(c.description.dump());
    spit(dir_ / "details.json", c.description.dump());
    const Outcome r = publish({"details", "--key", key, "--out", (dir_ / "out.json").string(),
                               (dir_ / "details.json").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tolvane-publish: " + c.sentence + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.json"));
  }
}

TEST_F(PublishTool, SealedAppAndItsImagePassTheHostStandIns) {
#if defined(__APPLE__)
  GTEST_SKIP() << "the host stand-ins are not built on a Mac";
#endif
  const fs::path app = dir_ / "src" / "Ambrel.app";
  spit(app / "Contents/Info.plist", info_plist("app.ambrel", "1.4.0"));
  spit(app / "Contents/MacOS/Ambrel", "#!/bin/sh\necho hi\n");
  fs::permissions(app / "Contents/MacOS/Ambrel", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("../MacOS/Ambrel", app / "Contents/Resources-link");

  EXPECT_EQ(standin("codesign", {"--verify", "--deep", "--strict", app.string()}).status, 1)
      << "an unsealed app must not verify";
  const Outcome sealed = publish({"seal", app.string()});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(standin("codesign", {"--verify", "--deep", "--strict", app.string()}).status, 0);
  EXPECT_EQ(standin("spctl", {"--assess", "--type", "execute", app.string()}).status, 0);

  const Outcome imaged = publish({"image", app.string(), (dir_ / "Ambrel.dmg").string()});
  ASSERT_EQ(imaged.status, 0) << imaged.err;
  fs::create_directories(dir_ / "mnt");
  const Outcome attached =
      standin("hdiutil", {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen", "-quiet",
                          "-mountpoint", (dir_ / "mnt").string(), (dir_ / "Ambrel.dmg").string()});
  ASSERT_EQ(attached.status, 0) << attached.err;
  const fs::path mounted = dir_ / "mnt" / "Ambrel.app";
  EXPECT_TRUE(fs::is_symlink(mounted / "Contents/Resources-link"));
  EXPECT_TRUE(fs::status(mounted / "Contents/MacOS/Ambrel").permissions() != fs::perms::none &&
              (fs::status(mounted / "Contents/MacOS/Ambrel").permissions() &
               fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(standin("codesign", {"--verify", "--deep", "--strict", mounted.string()}).status, 0);
  EXPECT_EQ(standin("spctl", {"--assess", "--type", "execute", mounted.string()}).status, 0);
  EXPECT_EQ(standin("hdiutil", {"detach", "-quiet", (dir_ / "mnt").string()}).status, 0);

  // A change after sealing breaks the seal.
  spit(app / "Contents/MacOS/Ambrel", "#!/bin/sh\necho changed\n");
  EXPECT_EQ(standin("codesign", {"--verify", "--deep", "--strict", app.string()}).status, 1);

  // Sealed by a team, the display names it, and the image reports it; ad hoc it names none.
  struct TeamCase {
    std::vector<std::string> args;
    std::string shown;  // the TeamIdentifier line, or the refusal
  };
  const std::vector<TeamCase> team_cases = {
      {{"seal", "--team", "ABCDE12345", app.string()}, "TeamIdentifier=ABCDE12345"},
      {{"seal", app.string()}, "TeamIdentifier=not set"},
      {{"seal", "--team", "abcde12345", app.string()},
       "tolvane-publish: A team identifier is ten characters A-Z and 0-9, not \"abcde12345\".\n"},
      {{"seal", "--team", "ABCDE1234", app.string()},
       "tolvane-publish: A team identifier is ten characters A-Z and 0-9, not \"ABCDE1234\".\n"},
  };
  for (const auto& c : team_cases) {
    SCOPED_TRACE(c.args.size() > 3 ? c.args[2] : "ad hoc");
    const Outcome r = publish(c.args);
    if (c.shown.starts_with("tolvane-publish")) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.shown);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const Outcome shown = standin("codesign", {"-d", "--verbose=2", app.string()});
    EXPECT_EQ(shown.status, 0);
    EXPECT_THAT(shown.err, HasSubstr("\n" + c.shown + "\n"));
    EXPECT_EQ(standin("spctl", {"--assess", "--type", "execute", app.string()}).status, 0);
  }

  const Outcome not_app = publish({"image", (dir_ / "src").string(), (dir_ / "x.dmg").string()});
  EXPECT_EQ(not_app.status, 1);
  EXPECT_EQ(not_app.err, "tolvane-publish: The app folder's name must end in .app, not \"src\".\n");
  EXPECT_FALSE(fs::exists(dir_ / "x.dmg"));

  // An image is never written over unasked: clients hold a manifest that names its bytes.
  const std::string image = (dir_ / "Ambrel.dmg").string();
  const std::string before = slurp(image);
  const Outcome over = publish({"image", app.string(), image});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "tolvane-publish: \"" + image +
                          "\" already exists; it was left as it was (--force replaces it).\n");
  EXPECT_EQ(slurp(image), before);
  EXPECT_EQ(publish({"image", app.string(), image, "--force"}).status, 0);

  // What the app could not read as an app is neither sealed nor imaged.
  const std::string quoted = "\"" + app.string() + "\"";
  struct PlistCase {
    std::string plist;
    std::string sentence;
  };
  const std::vector<PlistCase> plist_cases = {
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n",
       "The app " + quoted +
           " is unreadable as Tolvane reads it (Info.plist has no CFBundleIdentifier); clients "
           "would refuse it."},
      {"not a property list\n", "The app " + quoted + " is unreadable as Tolvane reads it ("},
      {info_plist("app.ambrel", "1.0"),
       "The app " + quoted +
           " has the version \"1.0\", not MAJOR.MINOR.PATCH; clients would refuse it."},
      {info_plist("app.ambrel", "v1.4.0"),
       "The app " + quoted +
           " has the version \"v1.4.0\", not MAJOR.MINOR.PATCH; clients would refuse it."},
  };
  for (const auto& c : plist_cases) {
    SCOPED_TRACE(c.plist);
    spit(app / "Contents/Info.plist", c.plist);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"seal", app.string()}, {"image", app.string(), (dir_ / "y.dmg").string()}}) {
      const Outcome r = publish(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("tolvane-publish: " + c.sentence));
      EXPECT_FALSE(fs::exists(dir_ / "y.dmg"));
    }
  }
  // A suffix after "-" is what the install allows, so it is allowed here too.
  spit(app / "Contents/Info.plist", info_plist("app.ambrel", "1.4.0-beta"));
  EXPECT_EQ(publish({"seal", app.string()}).status, 0);
}

std::string setting(const std::string& env, const std::string& name) {
  const auto at = env.find(name + "=");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 1;
  return env.substr(start, env.find('\n', start) - start);
}

TEST_F(PublishTool, DemoStoreServedAndCheckedWithTheAppsOwnLoad) {
  const std::uint16_t port = free_port();
  const Outcome made =
      publish({"demo", (dir_ / "demo" / "store").string(), "--port", std::to_string(port)});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string env = slurp(dir_ / "demo" / "demo.env");
  const std::string list_key = setting(env, "TOLVANE_LIST_KEY");
  const std::string ca = setting(env, "TOLVANE_EXTRA_ROOT");
  EXPECT_EQ(setting(env, "TOLVANE_STORE_URL"),
            "https://127.0.0.1:" + std::to_string(port) + "/packages");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "demo/keys/list.secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "demo/store/keys"));

  // A second demo in the same place is refused and leaves the first one alone.
  const Outcome again = publish({"demo", (dir_ / "demo" / "store").string(), "--port", "9"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(slurp(dir_ / "demo" / "demo.env"), env);

  const pid_t server =
      spawn(TOLVANE_PUBLISH,
            {"serve", (dir_ / "demo" / "store").string(), "--port", std::to_string(port)},
            dir_ / "serve.out", dir_ / "serve.err");
  for (int i = 0; i < 100 && slurp(dir_ / "serve.out").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_THAT(slurp(dir_ / "serve.out"),
              HasSubstr("Serving https://127.0.0.1:" + std::to_string(port) + "/"));
  const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/packages";

  const Outcome stable = publish({"check", base, "--list-key", list_key, "--ca", ca});
  EXPECT_EQ(stable.status, 1) << stable.out << stable.err;
  EXPECT_THAT(stable.out,
              HasSubstr("Tool list " + base + "/latest-stable.json: 6 tools, 1 switched off\n"));
  EXPECT_THAT(stable.out, HasSubstr("ambrel   1.4.0  Ambrel-1.4.0-macOS-x64.dmg, "));
#if defined(__APPLE__)
  // A Mac signs the demo's apps ad hoc, for want of the team's identity, and pins nothing.
  EXPECT_EQ(setting(env, "TOLVANE_TEAM_ID"), "");
#else
  // Each release's image is read and its sealing team reported: the one the demo build pins.
  EXPECT_EQ(setting(env, "TOLVANE_TEAM_ID"), "TLVDEMO001");
  EXPECT_THAT(stable.out,
              HasSubstr("/packages/ambrel/Ambrel-1.4.0-macOS-x64.dmg, team TLVDEMO001\n"));
#endif
  EXPECT_THAT(stable.out, HasSubstr("dovrik   3.2.0  Dovrik-3.2.0-macOS-x64.dmg, "));
  EXPECT_THAT(stable.out, HasSubstr("nessel   switched off\n"));
  EXPECT_THAT(stable.out,
              HasSubstr("orvik    refused: The app's signed manifest is missing, unsigned or "
                        "invalid. Refused.\n"));

  const Outcome early =
      publish({"check", base, "--list-key", list_key, "--ca", ca, "--channel", "early"});
  EXPECT_EQ(early.status, 1);
  EXPECT_THAT(early.out, HasSubstr("nessel   1.0.0  Nessel-1.0.0-macOS-x64.dmg, "));
  EXPECT_THAT(early.out, HasSubstr("lumbra   0.10.0  Lumbra-0.10.0-macOS-x64.dmg, "));

  const Outcome wrong_key = publish({"check", base, "--list-key", keygen("stranger"), "--ca", ca});
  EXPECT_EQ(wrong_key.status, 1);
  EXPECT_EQ(wrong_key.out, "Tool list " + base +
                               "/latest-stable.json: refused: " + std::string(kRefusedList) + "\n");

  // The server hands out the store and nothing beside it: no TLS key, nothing outside.
  tolvane::FetcherOptions options;
  options.extra_roots_pem = slurp(ca);
  const tolvane::HttpsFetcher fetcher(options);
  EXPECT_TRUE(fetcher.fetch_document(base + "/latest-stable.json", 65'536));
  for (const char* path : {"/.tls/server-key.pem", "/../keys/list.secret",
                           "/%2e%2e/keys/list.secret", "/packages/../.tls/server-key.pem", "/"}) {
    SCOPED_TRACE(path);
    const auto answer =
        fetcher.fetch_document("https://127.0.0.1:" + std::to_string(port) + path, 65'536);
    EXPECT_FALSE(answer) << answer.value_or("").substr(0, 80);
  }

  ::kill(server, SIGTERM);
  EXPECT_EQ(wait_for(server), 0);
  EXPECT_THAT(slurp(dir_ / "serve.out"), HasSubstr("Stopped.\n"));
}

}  // namespace
