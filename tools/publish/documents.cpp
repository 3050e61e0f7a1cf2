#include "documents.h"

#include <array>
#include <system_error>

#include "files.h"
#include "memory_fetcher.h"
#include "settings/settings.h"
#include "standin_formats.h"
#include "trust/details.h"
#include "trust/release.h"
#include "trust/signed_document.h"
#include "trust/status.h"
#include "trust/tool_list.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

namespace {

// Addresses that exist only inside the in-memory store the checks run against.
constexpr const char* kCheckBase = "https://127.0.0.1/publish-check";
constexpr const char* kCheckManifest = "https://127.0.0.1/publish-check/manifest.json";
constexpr const char* kCheckDetails = "https://127.0.0.1/publish-check/details.json";

bool is_tool_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

StoreConfig memory_store(const SecretKey& list_key, std::map<std::string, std::string> documents) {
  return StoreConfig{kCheckBase, list_key.public_key_text(),
                     std::make_unique<MemoryFetcher>(std::move(documents))};
}

}  // namespace

Result<PackagePlan> parse_package_spec(std::string_view text) {
  const auto slash = text.find('/');
  const auto equals = text.find('=');
  const auto at = text.rfind('@');
  if (slash == std::string_view::npos || equals == std::string_view::npos ||
      at == std::string_view::npos || !(slash < equals && equals < at)) {
    return fail("A package is given as PLATFORM/ARCH=FILE@URL, not \"" + std::string(text) + "\".");
  }
  PackagePlan plan;
  plan.platform = text.substr(0, slash);
  plan.architecture = text.substr(slash + 1, equals - slash - 1);
  plan.file = std::string(text.substr(equals + 1, at - equals - 1));
  plan.url = text.substr(at + 1);
  if (plan.file.empty() || plan.url.empty()) {
    return fail("A package is given as PLATFORM/ARCH=FILE@URL, not \"" + std::string(text) + "\".");
  }
  return plan;
}

Result<std::string> package_file_name(std::string_view prefix, std::string_view version,
                                      std::string_view platform, std::string_view architecture) {
  std::string ending;
  if (platform == "macos" && architecture == "x86_64") {
    ending = "-macOS-x64.dmg";
  } else if (platform == "macos" && architecture == "arm64") {
    ending = "-macOS-arm64.dmg";
  } else if (platform == "windows" && architecture == "x64") {
    ending = "-Windows-x64.msi";
  } else {
    return fail(std::string(platform) + "/" + std::string(architecture) +
                " is not a package the app knows; use macos/x86_64, macos/arm64 or windows/x64.");
  }
  return std::string(prefix) + "-" + std::string(version) + ending;
}

Result<std::string> build_manifest(std::string_view prefix, std::string_view version,
                                   const std::vector<PackagePlan>& packages, const SecretKey& key) {
  if (packages.empty()) return fail("A manifest needs at least one --package.");
  nlohmann::ordered_json artifacts = nlohmann::ordered_json::array();
  for (const auto& package : packages) {
    auto name = package_file_name(prefix, version, package.platform, package.architecture);
    if (!name) return fail(name.error());
    std::error_code ec;
    if (!fs::is_regular_file(package.file, ec)) {
      return fail("The package " + quote_path(package.file) + " is not a readable file.");
    }
    const auto size = fs::file_size(package.file, ec);
    if (ec) return fail("The package " + quote_path(package.file) + " is not a readable file.");
    auto digest = standin::sha256_file(package.file);
    if (!digest)
      return fail("The package " + quote_path(package.file) + " is not a readable file.");
    nlohmann::ordered_json entry;
    entry["platform"] = package.platform;
    entry["architecture"] = package.architecture;
    entry["filename"] = *name;
    entry["sha256"] = *digest;
    entry["size"] = static_cast<std::uint64_t>(size);
    entry["url"] = package.url;
    artifacts.push_back(std::move(entry));
  }
  nlohmann::ordered_json payload;
  payload["format_version"] = 1;
  payload["version"] = version;
  payload["artifacts"] = std::move(artifacts);
  auto document = sign_envelope(payload, key);
  if (!document) return fail(document.error());

  // The app's own manifest check, for the first package's pair; every entry is checked.
  AppEntry entry;
  entry.id = "publish-check";
  entry.name = "Check";
  entry.package_prefix = std::string(prefix);
  entry.bundle_name = "Check.app";
  entry.manifest_url = kCheckManifest;
  entry.public_key = key.public_key_text();
  StoreConfig store = memory_store(key, {{kCheckManifest, *document}});
  auto release =
      check_release(store, entry, packages.front().platform, packages.front().architecture);
  if (!release) return fail(release.error());
  return *document;
}

Result<nlohmann::ordered_json> read_description(const fs::path& file) {
  auto text = read_file(file, kSignedDocumentLimit);
  if (!text) return fail(text.error());
  try {
    auto value = nlohmann::ordered_json::parse(*text);
    if (!value.is_object()) return fail(quote_path(file) + " must hold one JSON object.");
    return value;
  } catch (const nlohmann::json::exception& error) {
    return fail(quote_path(file) + " is not valid JSON (" + error.what() + ").");
  }
}

Result<std::string> build_tool_list(const nlohmann::ordered_json& description,
                                    const fs::path& base_dir, const SecretKey& key) {
  static constexpr std::array<const char*, 9> kOrder = {
      "id",           "name",       "summary", "package_prefix", "bundle_name",
      "manifest_url", "public_key", "enabled", "info_url"};
  if (!description.contains("channel") || !description["channel"].is_string()) {
    return fail("The list description needs a \"channel\" string (\"stable\" or \"early\").");
  }
  const std::string channel = description["channel"].get<std::string>();
  nlohmann::ordered_json payload;
  payload["format_version"] = description.value("format_version", nlohmann::ordered_json(1));
  payload["channel"] = channel;
  payload["apps"] = nlohmann::ordered_json::array();
  if (description.contains("apps")) {
    if (!description["apps"].is_array()) {
      return fail("The list description's \"apps\" must be an array.");
    }
    for (const auto& app : description["apps"]) {
      if (!app.is_object()) return fail("Each app in the list description must be an object.");
      nlohmann::ordered_json source = app;
      if (source.contains("public_key_file") && !source.contains("public_key")) {
        const auto& named = source["public_key_file"];
        if (!named.is_string()) return fail("\"public_key_file\" must be a path.");
        fs::path key_file = named.get<std::string>();
        if (key_file.is_relative()) key_file = base_dir / key_file;
        auto text = read_file(key_file, 4096);
        if (!text) return fail(text.error());
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
        source["public_key"] = *text;
      }
      source.erase("public_key_file");
      if (!source.contains("enabled")) source["enabled"] = true;
      nlohmann::ordered_json out;
      for (const char* name : kOrder) {
        if (source.contains(name)) out[name] = source[name];
      }
      for (const auto& [name, value] : source.items()) {
        if (!out.contains(name)) out[name] = value;
      }
      payload["apps"].push_back(std::move(out));
    }
  }
  for (const auto& [name, value] : description.items()) {
    if (name != "channel" && name != "apps" && name != "format_version") payload[name] = value;
  }
  auto document = sign_envelope(payload, key);
  if (!document) return fail(document.error());
  // The app's own checks on the payload as the app reads it, with its own sentences.
  auto verified = verify_signed_document(*document, key.public_key_text());
  if (!verified) return fail(verified.error());
  auto catalogue = parse_tool_list(*verified, channel);
  if (!catalogue) return fail(catalogue.error());
  return *document;
}

Result<std::string> build_details(const nlohmann::ordered_json& description, const SecretKey& key) {
  static constexpr std::array<const char*, 8> kOrder = {
      "app_id", "version", "released", "notes", "needs", "platforms", "site", "support"};
  if (!description.contains("app_id") || !description["app_id"].is_string() ||
      !is_tool_id(description["app_id"].get<std::string>())) {
    return fail(
        "The details description needs an \"app_id\": a tool id of 1 to 40 letters, digits "
        "and -.");
  }
  const std::string id = description["app_id"].get<std::string>();
  nlohmann::ordered_json payload;
  payload["format_version"] = description.value("format_version", nlohmann::ordered_json(1));
  for (const char* name : kOrder) {
    if (description.contains(name)) payload[name] = description[name];
  }
  for (const auto& [name, value] : description.items()) {
    if (!payload.contains(name)) payload[name] = value;
  }
  auto document = sign_envelope(payload, key);
  if (!document) return fail(document.error());

  // The app's own details command, against an in-memory store with a list naming this tool.
  const std::string channel = default_settings().channel;
  nlohmann::ordered_json list;
  list["format_version"] = 1;
  list["channel"] = channel;
  list["apps"] = nlohmann::ordered_json::array();
  list["apps"].push_back({{"id", id},
                          {"name", "Check"},
                          {"summary", ""},
                          {"package_prefix", "check"},
                          {"bundle_name", "Check.app"},
                          {"manifest_url", kCheckManifest},
                          {"public_key", key.public_key_text()},
                          {"enabled", true},
                          {"info_url", kCheckDetails}});
  auto list_document = sign_envelope(list, key);
  if (!list_document) return fail(list_document.error());
  const std::string list_address = tool_list_address(StoreConfig{kCheckBase, "", {}}, channel);
  StoreConfig store =
      memory_store(key, {{list_address, *list_document}, {kCheckDetails, *document}});
  auto details = app_info(store, channel, id);
  if (!details) return fail(details.error());
  return *document;
}

}  // namespace tolvane::publish
