#include "demo_store.h"

#include <sys/stat.h>

#include <array>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "app_image.h"
#include "documents.h"
#include "files.h"
#include "platform/system_error.h"
#include "settings/login_item.h"
#include "signing.h"
#include "tls_material.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

namespace {

// The Apple team the demo's apps are sealed by; the demo build pins it. A Mac signs them ad
// hoc, for want of that team's identity, and pins nothing.
#if defined(__APPLE__)
const std::optional<std::string> kDemoTeam;
#else
const std::optional<std::string> kDemoTeam = "TLVDEMO001";
#endif

struct DemoTool {
  const char* id;
  const char* name;
  const char* summary;
  const char* stable;
  const char* early;
  const char* site;
  const char* support;  // may be null
  const char* needs;
};

constexpr std::array<DemoTool, 6> kTools = {{
    {"ambrel", "Ambrel", "Colour picker and palette keeper for designers.", "1.4.0", "1.5.0",
     "https://ambrel.app/", "https://ambrel.app/support/", "macOS 11 or later"},
    {"tessary", "Tessary", "Tiles windows into tidy grids with one shortcut.", "2.0.1", "2.1.0",
     "https://tessary.tolvane.app/", "https://tessary.tolvane.app/support/", "macOS 11 or later"},
    {"lumbra", "Lumbra", "Dims the screen gently as the evening comes.", "0.9.1", "0.10.0",
     "https://lumbra.tolvane.app/", nullptr, "macOS 12 or later"},
    {"dovrik", "Dovrik", "Clipboard history you can search.", "3.2.0", "3.3.0",
     "https://dovrik.app/", nullptr, "macOS 11 or later"},
    {"nessel", "Nessel", "Menu-bar notes that sync nowhere.", "1.0.0", "1.0.0",
     "https://nessel.app/", nullptr, "macOS 11 or later"},
    {"orvik", "Orvik", "Batch renamer for files and folders.", "5.1.2", "5.2.0",
     "https://orvik.tolvane.app/", nullptr, "macOS 11 or later"},
}};

// Copies already in the demo home folder: one older (an update), one current, one newer.
struct Preinstalled {
  const char* id;
  const char* version;
};
constexpr std::array<Preinstalled, 3> kPreinstalled = {
    {{"ambrel", "1.3.0"}, {"tessary", "2.0.1"}, {"lumbra", "0.10.0"}}};

// The tool switched off on the stable channel and the one whose manifest is signed with a
// key the list does not name.
constexpr std::string_view kSwitchedOff = "nessel";
constexpr std::string_view kRefused = "orvik";

std::string info_plist(const DemoTool& tool, std::string_view version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key>\n  <string>app.tolvane." +
         std::string(tool.id) +
         "</string>\n"
         "  <key>CFBundleName</key>\n  <string>" +
         escape_xml(tool.name) +
         "</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         escape_xml(version) +
         "</string>\n"
         "  <key>CFBundleExecutable</key>\n  <string>" +
         escape_xml(tool.name) + "</string>\n</dict>\n</plist>\n";
}

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Could not create " + quote_path(dir) + ": " + system_error_text(ec) + ".");
  return {};
}

// A sealed and ticketed demo app folder parent/{Name}.app.
Result<fs::path> make_app(const fs::path& parent, const DemoTool& tool, std::string_view version) {
  const fs::path app = parent / (std::string(tool.name) + ".app");
  if (auto r = make_dirs(app / "Contents/MacOS"); !r) return fail(r.error());
  if (auto r = make_dirs(app / "Contents/Resources"); !r) return fail(r.error());
  if (auto r = write_file_atomic(app / "Contents/Info.plist", info_plist(tool, version)); !r) {
    return fail(r.error());
  }
  const std::string script = "#!/bin/sh\necho \"" + std::string(tool.name) + " " +
                             std::string(version) + " (Tolvane demo tool)\"\n";
  if (auto r = write_file_atomic(app / "Contents/MacOS" / tool.name, script, 0755); !r) {
    return fail(r.error());
  }
  if (auto r =
          write_file_atomic(app / "Contents/Resources/about.txt", std::string(tool.summary) + "\n");
      !r) {
    return fail(r.error());
  }
  if (auto r = seal_app(app, kDemoTeam); !r) return fail(r.error());
  return app;
}

Result<std::string> write_document(const fs::path& file, const Result<std::string>& document) {
  if (!document) return fail(document.error());
  if (auto r = write_file_atomic(file, *document); !r) return fail(r.error());
  return *document;
}

}  // namespace

Result<DemoStore> make_demo_store(const fs::path& store_dir_in, std::uint16_t port) {
  if (port == 0) return fail("The demo store needs a fixed port (its addresses are signed).");
  std::error_code ec;
  const fs::path store_dir = fs::absolute(store_dir_in, ec).lexically_normal();
  const fs::path final_store = store_dir.filename().empty() ? store_dir.parent_path() : store_dir;
  const fs::path parent = final_store.parent_path();
  const fs::path final_keys = parent / "keys";
  const fs::path final_preinstall = parent / "preinstall";
  const fs::path final_env = parent / "demo.env";
  for (const auto& target : {final_store, final_keys, final_preinstall, final_env}) {
    if (fs::exists(fs::symlink_status(target, ec))) {
      return fail(quote_path(target) + " already exists; remove it or choose another folder.");
    }
  }
  if (auto r = make_dirs(parent); !r) return fail(r.error());
  const ScratchFolder staging(parent / ".tolvane-demo-");
  if (staging.path().empty()) {
    return fail("Could not create a staging folder in " + quote_path(parent) + ".");
  }
  const fs::path store = staging.path() / "store";
  const fs::path keys = staging.path() / "keys";
  const fs::path preinstall = staging.path() / "preinstall";
  const fs::path work = staging.path() / "work";
  for (const auto& dir : {store / "packages", work, preinstall}) {
    if (auto r = make_dirs(dir); !r) return fail(r.error());
  }
  if (::mkdir(keys.c_str(), 0700) != 0) {
    return fail("Could not create " + quote_path(keys) + ": " + system_error_text(errno) + ".");
  }

  DemoStore demo;
  demo.port = port;
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  demo.store_url = origin + "/packages";

  const auto new_key = [&](const std::string& name) -> Result<SecretKey> {
    if (auto r = generate_key_files(keys / name); !r) return fail(r.error());
    return load_secret_key(keys / (name + ".secret"));
  };
  auto list_key = new_key("list");
  if (!list_key) return fail(list_key.error());
  auto impostor = new_key("impostor");
  if (!impostor) return fail(impostor.error());
  demo.list_key = list_key->public_key_text();

  std::map<std::string, nlohmann::ordered_json> lists;
  for (const char* channel : {"stable", "early"}) {
    lists[channel] = {{"channel", channel}, {"apps", nlohmann::ordered_json::array()}};
  }

  for (const auto& tool : kTools) {
    auto tool_key = new_key(tool.id);
    if (!tool_key) return fail(tool_key.error());
    const fs::path tool_dir = store / "packages" / tool.id;
    if (auto r = make_dirs(tool_dir); !r) return fail(r.error());
    for (const char* channel : {"stable", "early"}) {
      const std::string version = channel == std::string_view("stable") ? tool.stable : tool.early;
      const std::string base = demo.store_url + "/" + tool.id + "/";
      auto file_name = package_file_name(tool.name, version, "macos", "x86_64");
      if (!file_name) return fail(file_name.error());
      const fs::path image = tool_dir / *file_name;
      if (!fs::exists(image, ec)) {
        const fs::path build = work / (std::string(tool.id) + "-" + version);
        if (auto r = make_dirs(build); !r) return fail(r.error());
        auto app = make_app(build, tool, version);
        if (!app) return fail(app.error());
        if (auto r = write_app_image(*app, image); !r) return fail(r.error());
      }
      const bool refused = tool.id == kRefused;
      auto manifest = write_document(
          tool_dir / ("manifest-" + std::string(channel) + ".json"),
          build_manifest(tool.name, version, {{"macos", "x86_64", image, base + *file_name}},
                         refused ? *impostor : *tool_key));
      if (!manifest) return fail(manifest.error());

      nlohmann::ordered_json details = {
          {"app_id", tool.id},
          {"version", version},
          {"released", channel == std::string_view("stable") ? "2026-11-24" : "2026-12-08"},
          {"notes",
           {std::string("What's new in ") + tool.name + " " + version +
                ": faster start and a tidier window.",
            "Fixes a crash when the screen layout changes."}},
          {"needs", tool.needs},
          {"platforms", {"macOS (Intel)"}},
          {"site", tool.site}};
      details["support"] = tool.support ? nlohmann::ordered_json(tool.support) : nullptr;
      auto written = write_document(tool_dir / ("details-" + std::string(channel) + ".json"),
                                    build_details(details, *list_key));
      if (!written) return fail(written.error());

      nlohmann::ordered_json entry = {
          {"id", tool.id},
          {"name", tool.name},
          {"summary", tool.summary},
          {"package_prefix", tool.name},
          {"bundle_name", std::string(tool.name) + ".app"},
          {"manifest_url", base + "manifest-" + channel + ".json"},
          {"public_key", tool_key->public_key_text()},
          {"enabled", !(tool.id == kSwitchedOff && channel == std::string_view("stable"))},
          {"info_url", base + "details-" + channel + ".json"}};
      lists[channel]["apps"].push_back(std::move(entry));
    }
  }
  for (const auto& [channel, description] : lists) {
    auto list = write_document(store / "packages" / ("latest-" + channel + ".json"),
                               build_tool_list(description, keys, *list_key));
    if (!list) return fail(list.error());
  }

  for (const auto& copy : kPreinstalled) {
    const auto tool = std::find_if(kTools.begin(), kTools.end(), [&](const DemoTool& t) {
      return std::string_view(t.id) == copy.id;
    });
    if (auto app = make_app(preinstall, *tool, copy.version); !app) return fail(app.error());
  }

  auto tls = ensure_tls_files(store);
  if (!tls) return fail(tls.error());
  demo.ca_pem = final_store / ".tls" / "ca.pem";
  const std::string env = "TOLVANE_STORE_URL=" + demo.store_url +
                          "\nTOLVANE_LIST_KEY=" + demo.list_key +
                          "\nTOLVANE_EXTRA_ROOT=" + demo.ca_pem.string() +
                          "\nTOLVANE_TEAM_ID=" + kDemoTeam.value_or("") +
                          "\nTOLVANE_DEMO_PORT=" + std::to_string(port) + "\n";
  if (auto r = write_file_atomic(staging.path() / "demo.env", env); !r) return fail(r.error());

  // Into place: the settings file last, so its presence means a complete demo.
  const std::vector<std::pair<fs::path, fs::path>> moves = {
      {keys, final_keys},
      {preinstall, final_preinstall},
      {store, final_store},
      {staging.path() / "demo.env", final_env}};
  for (const auto& [from, to] : moves) {
    fs::rename(from, to, ec);
    if (ec)
      return fail("Could not move the demo into " + quote_path(to) + ": " + system_error_text(ec) +
                  ".");
  }
  return demo;
}

}  // namespace tolvane::publish
