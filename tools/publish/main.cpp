// tolvane-publish: the publisher's side of the package store. Every document it signs has
// first passed the app's own checks, so what it writes is what the app will accept.

#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_identity.h"
#include "app_image.h"
#include "demo_store.h"
#include "documents.h"
#include "files.h"
#include "platform/team_id.h"
#include "platform/tool_paths.h"
#include "release.h"
#include "signing.h"
#include "store_check.h"
#include "store_server.h"
#include "trust/signed_document.h"
#include "trust/store_config.h"

namespace {

namespace fs = std::filesystem;
using tolvane::fail;
using tolvane::Result;
using namespace tolvane::publish;

constexpr std::string_view kUsage = R"usage(usage: tolvane-publish COMMAND [OPTIONS] ARGS

Keys and signing
  keygen OUT                      new Ed25519 key pair: OUT.secret (mode 0600, never
                                  replaced) and OUT.pub; prints the public key
  sign --key SECRET [--out FILE] PAYLOAD.json
                                  wraps a JSON payload in a signed envelope

Documents (each is checked by the app's own rules before it is signed)
  manifest --key SECRET --prefix P --version V [--out FILE] [--force]
           --package PLATFORM/ARCH=FILE@URL ...
                                  release manifest: size and SHA-256 of each package file,
                                  named P-V-macOS-x64.dmg, P-V-macOS-arm64.dmg or
                                  P-V-Windows-x64.msi; pairs macos/x86_64, macos/arm64,
                                  windows/x64. Each macOS image is opened as the install
                                  opens it and must hold one app of version V. An existing
                                  --out file is replaced only with --force
  list --key SECRET [--out FILE] DESCRIPTION.json
                                  tool list from a description:
                                    {"channel": "stable",
                                     "apps": [{"id": "ambrel", "name": "Ambrel",
                                               "summary": "...", "package_prefix": "Ambrel",
                                               "bundle_name": "Ambrel.app",
                                               "manifest_url": "https://...",
                                               "public_key_file": "keys/ambrel.pub",
                                               "enabled": true,
                                               "info_url": "https://..."}]}
                                  "public_key" may be given instead of "public_key_file"
                                  (a path relative to the description); "enabled" defaults
                                  to true; "format_version" 1 is added
  details --key SECRET [--out FILE] DESCRIPTION.json
                                  tool details from a description:
                                    {"app_id": "ambrel", "version": "1.4.0",
                                     "released": "2026-11-24", "notes": ["..."],
                                     "needs": "macOS 11 or later",
                                     "platforms": ["macOS (Intel)"],
                                     "site": "https://ambrel.app/", "support": null}
                                  signed with the list key; "format_version" 1 is added

Apps and images (the development host's formats)
  seal APP [--team ID]            seals an app folder and writes its ticket, as the host's
                                  codesign and spctl stand-ins check them; with --team as
                                  signed by that Apple team (ten characters A-Z and 0-9),
                                  without it ad hoc
  image APP OUT [--force]         disk image (ISO 9660) holding the app folder; an existing
                                  OUT is replaced only with --force
                                  Both refuse an app whose Info.plist, read as the app reads
                                  it, lacks CFBundleIdentifier or a MAJOR.MINOR.PATCH
                                  CFBundleShortVersionString.

Releases (the store folder is the web root the store is served from, as `serve` serves it)
  release --key SECRET --tool ID --store DIR [--channel C] [--team ID] [--force] APP
                                  one release of one tool: reads the version from the app's
                                  Info.plist, seals the app (on this host, as signed by
                                  --team), writes its disk image beside the manifest the
                                  channel's list names (P-V-macOS-x64.dmg), signs the
                                  manifest with the tool's key, checks the release as a
                                  client would (with --team pinned), and only then puts the
                                  manifest in place; prints what to upload, in order.
                                  On a Mac the app must already be signed with your
                                  Developer ID and notarised with Apple's tools (codesign,
                                  notarytool, stapler); release leaves that signature alone
  rotate-tool-key --key NEW-SECRET --list-secret LIST-SECRET --tool ID --store DIR
                  --manifest-url URL [--channel C]
                                  a new key for one tool: signs its present manifest again
                                  with the new key at the new address URL, and the list
                                  again naming that address and key; prints the upload
                                  order (the new manifest, then the list) that keeps the
                                  tool available to every client

Stores
  check URL [--list-key KEY] [--ca FILE] [--channel C] [--team ID] [--no-download]
                                  runs what a client runs against a store: the tool list,
                                  each enabled tool's manifest and details, and the install's
                                  checks of its package: download, size, SHA-256, the one app
                                  in the image, its name, Info.plist, version, signature, its
                                  team (--team; default the build's TOLVANE_TEAM_ID, if any)
                                  and assessment. Nothing is installed. One line per tool: its
                                  release, or "refused:" and every sentence a client would
                                  show. --no-download checks the signed documents only. Exit
                                  status 1 when any tool would be refused
  serve DIR [--port N]            serves DIR over HTTPS on 127.0.0.1 (default port 8443,
                                  0 picks one) with a root certificate of its own in
                                  DIR/.tls/ca.pem; Ctrl-C stops it
  demo DIR [--port N]             complete demo store of the six tools in DIR (served
                                  folder, list at DIR/packages/latest-stable.json), keys in
                                  DIR/../keys, home-folder copies in DIR/../preinstall and
                                  the deployment settings in DIR/../demo.env

Errors are one sentence on standard error and a non-zero exit status; files are written
whole or not at all. A first release, updates, channels and key changes, step by step:
docs/publishing.md.
)usage";

constexpr int kUsageStatus = 2;

struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;

  std::optional<std::string> get(std::string_view name) const {
    std::optional<std::string> value;
    for (const auto& [key, v] : options) {
      if (key == name) value = v;
    }
    return value;
  }
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, v] : options) {
      if (key == name) values.push_back(v);
    }
    return values;
  }
};

// Options take a value, except the `flags`; which ones a command accepts is checked by the
// command.
Result<Args> parse_args(const std::vector<std::string>& argv,
                        const std::vector<std::string_view>& allowed,
                        const std::vector<std::string_view>& flags = {}) {
  Args args;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.starts_with("--")) {
      if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
        args.options.emplace_back(a, "");
        continue;
      }
      if (std::find(allowed.begin(), allowed.end(), a) == allowed.end()) {
        return fail("Unknown option " + a + ".");
      }
      if (i + 1 >= argv.size()) return fail(a + " needs a value.");
      args.options.emplace_back(a, argv[++i]);
    } else {
      args.positional.push_back(a);
    }
  }
  return args;
}

Result<std::uint16_t> parse_port(const std::optional<std::string>& text, std::uint16_t fallback) {
  if (!text) return fallback;
  if (text->empty() || text->size() > 5 ||
      text->find_first_not_of("0123456789") != std::string::npos || std::stoul(*text) > 65535) {
    return fail("The port must be a number from 0 to 65535.");
  }
  return static_cast<std::uint16_t>(std::stoul(*text));
}

// Writes to --out atomically, or to standard output.
Result<void> emit(const Args& args, const std::string& document) {
  if (auto out = args.get("--out")) return write_file_atomic(*out, document);
  std::cout << document << std::flush;
  return {};
}

Result<SecretKey> key_option(const Args& args) {
  auto path = args.get("--key");
  if (!path) return fail("--key SECRET is required.");
  return load_secret_key(*path);
}

Result<void> cmd_keygen(const std::vector<std::string>& argv) {
  auto args = parse_args(argv, {});
  if (!args) return fail(args.error());
  if (args->positional.size() != 1) return fail("keygen takes one argument: OUT.");
  auto pub = generate_key_files(args->positional[0]);
  if (!pub) return fail(pub.error());
  std::cout << *pub << "\n";
  return {};
}

Result<void> cmd_sign(const std::vector<std::string>& argv) {
  auto args = parse_args(argv, {"--key", "--out"});
  if (!args) return fail(args.error());
  if (args->positional.size() != 1) return fail("sign takes one argument: PAYLOAD.json.");
  auto key = key_option(*args);
  if (!key) return fail(key.error());
  auto text = read_file(args->positional[0], tolvane::kSignedDocumentLimit);
  if (!text) return fail(text.error());
  nlohmann::ordered_json payload;
  try {
    payload = nlohmann::ordered_json::parse(*text);
  } catch (const nlohmann::json::exception&) {
    return fail(quote_path(args->positional[0]) + " is not valid JSON; nothing was signed.");
  }
  auto document = sign_envelope(payload, *key);
  if (!document) return fail(document.error());
  return emit(*args, *document);
}

Result<void> cmd_manifest(const std::vector<std::string>& argv) {
  auto args =
      parse_args(argv, {"--key", "--out", "--prefix", "--version", "--package"}, {"--force"});
  if (!args) return fail(args.error());
  if (!args->positional.empty()) return fail("manifest takes no arguments besides its options.");
  auto key = key_option(*args);
  if (!key) return fail(key.error());
  const auto prefix = args->get("--prefix");
  const auto version = args->get("--version");
  if (!prefix || !version) return fail("--prefix and --version are required.");
  std::vector<PackagePlan> packages;
  for (const auto& text : args->all("--package")) {
    auto plan = parse_package_spec(text);
    if (!plan) return fail(plan.error());
    packages.push_back(std::move(*plan));
  }
  if (auto out = args->get("--out")) {
    if (auto ok = refuse_existing(*out, args->get("--force").has_value()); !ok) return ok;
  }
  auto document = build_manifest(*prefix, *version, packages, *key);
  if (!document) return fail(document.error());
  if (auto ok = check_package_versions(tolvane::system_tool_paths(), packages, *version); !ok) {
    return ok;
  }
  const bool intel = std::any_of(packages.begin(), packages.end(), [](const PackagePlan& p) {
    return p.platform == "macos" && p.architecture == "x86_64";
  });
  if (!intel) {
    std::cerr << "Note: this manifest has no macos/x86_64 package, the one this build of "
                 "Tolvane installs.\n";
  }
  return emit(*args, *document);
}

Result<void> cmd_document(const std::vector<std::string>& argv, bool list) {
  auto args = parse_args(argv, {"--key", "--out"});
  if (!args) return fail(args.error());
  if (args->positional.size() != 1) return fail("This command takes one DESCRIPTION.json.");
  auto key = key_option(*args);
  if (!key) return fail(key.error());
  const fs::path file = args->positional[0];
  auto description = read_description(file);
  if (!description) return fail(description.error());
  auto document = list ? build_tool_list(*description, file.parent_path(), *key)
                       : build_details(*description, *key);
  if (!document) return fail(document.error());
  return emit(*args, *document);
}

Result<void> cmd_seal(const std::vector<std::string>& argv) {
  auto args = parse_args(argv, {"--team"});
  if (!args) return fail(args.error());
  if (args->positional.size() != 1) return fail("seal takes one argument: APP.");
  return seal_app(args->positional[0], args->get("--team"));
}

Result<void> cmd_image(const std::vector<std::string>& argv) {
  auto args = parse_args(argv, {}, {"--force"});
  if (!args) return fail(args.error());
  if (args->positional.size() != 2) return fail("image takes two arguments: APP and OUT.");
  return write_app_image(args->positional[0], args->positional[1],
                         args->get("--force").has_value());
}

// Exit status 1 when anything would be refused.
Result<int> cmd_check(const std::vector<std::string>& argv) {
  auto args = parse_args(argv, {"--list-key", "--ca", "--channel", "--team"}, {"--no-download"});
  if (!args) return fail(args.error());
  if (args->positional.size() != 1) return fail("check takes one argument: the store's URL.");
  // As this build of the app would check: its store settings and its pinned team.
  StoreCheckOptions options{.settings = tolvane::deployment_store_settings(),
                            .team_id = tolvane::deployment_team_id(),
                            .tools = tolvane::system_tool_paths()};
  options.settings.base_url = args->positional[0];
  while (options.settings.base_url.ends_with('/')) options.settings.base_url.pop_back();
  if (auto key = args->get("--list-key")) {
    // One key, as a client built with it alone would check.
    options.settings.list_key = *key;
    options.settings.next_list_key.clear();
  }
  if (auto ca = args->get("--ca")) {
    auto pem = read_file(*ca, 1 << 20);
    if (!pem) return fail(pem.error());
    options.settings.extra_roots_pem = *pem;
  }
  if (auto channel = args->get("--channel")) options.channel = *channel;
  if (auto team = args->get("--team")) {
    if (!tolvane::is_team_id(*team)) return fail(team_id_refusal(*team));
    options.team_id = *team;
  }
  options.download = !args->get("--no-download");
  return check_store(options, std::cout) ? 0 : 1;
}

Result<void> cmd_release(const std::vector<std::string>& argv) {
  auto args = parse_args(argv, {"--key", "--tool", "--store", "--team", "--channel"}, {"--force"});
  if (!args) return fail(args.error());
  if (args->positional.size() != 1) return fail("release takes one argument: APP.");
  auto key = key_option(*args);
  if (!key) return fail(key.error());
  const auto tool = args->get("--tool");
  const auto store = args->get("--store");
  if (!tool || !store) return fail("--tool and --store are required.");
  ReleasePlan plan{.app = args->positional[0],
                   .store = *store,
                   .tool_id = *tool,
                   .team = args->get("--team"),
                   .force = args->get("--force").has_value(),
                   .tools = tolvane::system_tool_paths()};
  // "Ambrel.app/" as a shell completes it names the same folder.
  if (!plan.app.has_filename()) plan.app = plan.app.parent_path();
  if (auto channel = args->get("--channel")) plan.channel = *channel;
  if (plan.team && !tolvane::is_team_id(*plan.team)) return fail(team_id_refusal(*plan.team));
  auto report = release_tool(plan, *key);
  if (!report) return fail(report.error());
  std::cout << *report;
  return {};
}

Result<void> cmd_rotate_tool_key(const std::vector<std::string>& argv) {
  auto args = parse_args(
      argv, {"--key", "--list-secret", "--tool", "--store", "--manifest-url", "--channel"});
  if (!args) return fail(args.error());
  if (!args->positional.empty()) {
    return fail("rotate-tool-key takes no arguments besides its options.");
  }
  auto key = key_option(*args);
  if (!key) return fail(key.error());
  const auto list_secret = args->get("--list-secret");
  const auto tool = args->get("--tool");
  const auto store = args->get("--store");
  const auto manifest_url = args->get("--manifest-url");
  if (!list_secret || !tool || !store || !manifest_url) {
    return fail("--list-secret, --tool, --store and --manifest-url are required.");
  }
  auto list_key = load_secret_key(*list_secret);
  if (!list_key) return fail(list_key.error());
  RotationPlan plan{.store = *store, .tool_id = *tool, .manifest_url = *manifest_url};
  if (auto channel = args->get("--channel")) plan.channel = *channel;
  auto report = rotate_tool_key(plan, *key, *list_key);
  if (!report) return fail(report.error());
  std::cout << *report;
  return {};
}

Result<void> cmd_serve(const std::vector<std::string>& argv) {
  auto args = parse_args(argv, {"--port"});
  if (!args) return fail(args.error());
  if (args->positional.size() != 1) return fail("serve takes one argument: DIR.");
  auto port = parse_port(args->get("--port"), 8443);
  if (!port) return fail(port.error());
  auto served =
      serve_store(args->positional[0], *port, [](const std::string& address, const TlsFiles& tls) {
        std::cout << "Serving " << address << "/ (root certificate " << tls.ca_pem.string()
                  << "); Ctrl-C stops it.\n"
                  << std::flush;
      });
  if (!served) return fail(served.error());
  std::cout << "Stopped.\n";
  return {};
}

Result<void> cmd_demo(const std::vector<std::string>& argv) {
  auto args = parse_args(argv, {"--port"});
  if (!args) return fail(args.error());
  if (args->positional.size() != 1) return fail("demo takes one argument: DIR.");
  auto port = parse_port(args->get("--port"), 8443);
  if (!port) return fail(port.error());
  auto demo = make_demo_store(args->positional[0], *port);
  if (!demo) return fail(demo.error());
  std::cout << "Demo store in " << args->positional[0] << "\n"
            << "TOLVANE_STORE_URL=" << demo->store_url << "\n"
            << "TOLVANE_LIST_KEY=" << demo->list_key << "\n"
            << "TOLVANE_EXTRA_ROOT=" << demo->ca_pem.string() << "\n";
  return {};
}

int run(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0] == "--help" || argv[0] == "-h" || argv[0] == "help") {
    std::cout << kUsage;
    return argv.empty() ? kUsageStatus : 0;
  }
  const std::string& command = argv[0];
  const std::vector<std::string> rest(argv.begin() + 1, argv.end());
  Result<void> done;
  if (command == "keygen") {
    done = cmd_keygen(rest);
  } else if (command == "sign") {
    done = cmd_sign(rest);
  } else if (command == "manifest") {
    done = cmd_manifest(rest);
  } else if (command == "list") {
    done = cmd_document(rest, true);
  } else if (command == "details") {
    done = cmd_document(rest, false);
  } else if (command == "seal") {
    done = cmd_seal(rest);
  } else if (command == "image") {
    done = cmd_image(rest);
  } else if (command == "release") {
    done = cmd_release(rest);
  } else if (command == "rotate-tool-key") {
    done = cmd_rotate_tool_key(rest);
  } else if (command == "serve") {
    done = cmd_serve(rest);
  } else if (command == "demo") {
    done = cmd_demo(rest);
  } else if (command == "check") {
    auto status = cmd_check(rest);
    if (status) return *status;
    done = fail(status.error());
  } else {
    std::cerr << "tolvane-publish: unknown command " << command << ".\n\n" << kUsage;
    return kUsageStatus;
  }
  if (!done) {
    std::cerr << "tolvane-publish: " << done.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::cerr << "tolvane-publish: the cryptography library could not start.\n";
    return 1;
  }
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << "tolvane-publish: " << error.what() << "\n";
    return 1;
  }
}
