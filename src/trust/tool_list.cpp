#include "trust/tool_list.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform/address_rule.h"
#include "trust/base64.h"
#include "trust/canonical_json.h"
#include "trust/fetcher.h"
#include "trust/signed_document.h"
#include "trust/strict_json.h"

namespace tolvane {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kCatalogueMembers = {"format_version", "channel", "apps"};
constexpr std::array<std::string_view, 9> kEntryMembers = {
    "id",           "name",       "summary", "package_prefix", "bundle_name",
    "manifest_url", "public_key", "enabled", "info_url"};

Read<AppEntry> read_entry(const json& value, std::size_t index) {
  const auto object =
      StrictObject::open(value, kEntryMembers, "apps[" + std::to_string(index) + "]");
  if (!object) return std::unexpected(object.error());

  AppEntry entry;
  const std::array<std::pair<std::string_view, std::string*>, 7> texts = {{
      {"id", &entry.id},
      {"name", &entry.name},
      {"summary", &entry.summary},
      {"package_prefix", &entry.package_prefix},
      {"bundle_name", &entry.bundle_name},
      {"manifest_url", &entry.manifest_url},
      {"public_key", &entry.public_key},
  }};
  for (const auto& [name, field] : texts) {
    auto text = object->string(name);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  const auto enabled = object->boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  entry.enabled = *enabled;
  auto info_url = object->string_or_null("info_url");
  if (!info_url) return std::unexpected(info_url.error());
  entry.info_url = std::move(*info_url);
  return entry;
}

Read<Catalogue> read_catalogue(const json& payload) {
  const auto object = StrictObject::open(payload, kCatalogueMembers);
  if (!object) return std::unexpected(object.error());

  Catalogue catalogue;
  const auto version = object->unsigned_integer<std::uint32_t>("format_version");
  if (!version) return std::unexpected(version.error());
  catalogue.format_version = *version;

  auto channel = object->string("channel");
  if (!channel) return std::unexpected(channel.error());
  catalogue.channel = std::move(*channel);

  const auto apps = object->array("apps");
  if (!apps) return std::unexpected(apps.error());
  catalogue.apps.reserve((*apps)->size());
  for (std::size_t index = 0; index < (*apps)->size(); ++index) {
    auto entry = read_entry((**apps)[index], index);
    if (!entry) return std::unexpected(entry.error());
    catalogue.apps.push_back(std::move(*entry));
  }
  return catalogue;
}

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_token(std::string_view text) {
  return !text.empty() && text.size() <= 40 && std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_letter_or_digit(c) || c == '-';
  });
}

bool is_bundle_name(std::string_view text) {
  constexpr std::string_view kSuffix = ".app";
  if (!text.ends_with(kSuffix)) return false;
  const auto stem = text.substr(0, text.size() - kSuffix.size());
  if (stem.empty() || stem.size() > 60 || stem.front() == '.') return false;
  return std::all_of(stem.begin(), stem.end(), [](char c) {
    return is_ascii_letter_or_digit(c) || c == ' ' || c == '.' || c == '-' || c == '_';
  });
}

// The entry written out as the list's compact JSON, members in their fixed order.
std::string compact_entry(const AppEntry& entry) {
  std::string text = "{\"id\":" + canonical_json(entry.id);
  text += ",\"name\":" + canonical_json(entry.name);
  text += ",\"summary\":" + canonical_json(entry.summary);
  text += ",\"package_prefix\":" + canonical_json(entry.package_prefix);
  text += ",\"bundle_name\":" + canonical_json(entry.bundle_name);
  text += ",\"manifest_url\":" + canonical_json(entry.manifest_url);
  text += ",\"public_key\":" + canonical_json(entry.public_key);
  text += entry.enabled ? ",\"enabled\":true" : ",\"enabled\":false";
  if (entry.info_url) text += ",\"info_url\":" + canonical_json(*entry.info_url);
  text += "}";
  return text;
}

bool names_refused_tool(const AppEntry& entry) {
  std::string text = compact_entry(entry);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text.find("pimsey") != std::string::npos;
}

Result<void> check_entry(const AppEntry& entry, std::set<std::string>& seen_ids) {
  if (names_refused_tool(entry)) return fail("Pimsey is not part of this list.");
  if (!seen_ids.insert(entry.id).second) return fail("The signed list repeats an app.");
  if (!is_token(entry.id) || !is_token(entry.package_prefix) || entry.name.empty() ||
      entry.name.size() > 60 || entry.summary.size() > 300) {
    return fail("The signed list has an invalid app entry.");
  }
  if (!is_bundle_name(entry.bundle_name)) {
    return fail("The signed list has an invalid app bundle name.");
  }
  if (auto plain = is_plain_https_address(entry.manifest_url); !plain) return fail(plain.error());
  if (entry.info_url) {
    if (auto plain = is_plain_https_address(*entry.info_url); !plain) return fail(plain.error());
  }
  const auto key = decode_base64_strict(entry.public_key);
  if (!key || key->size() != 32) return fail("The signed list has an invalid app key.");
  return {};
}

}  // namespace

std::string tool_list_address(const StoreConfig& config, std::string_view channel) {
  return config.base_url + "/latest-" + std::string(channel) + ".json";
}

Result<Catalogue> parse_tool_list(const nlohmann::json& payload, std::string_view channel) {
  auto catalogue = read_catalogue(payload);
  if (!catalogue) {
    return fail("The signed list has an unsupported format (" + catalogue.error().description +
                ").");
  }
  if (catalogue->format_version != 1) {
    return fail("The signed list has an unsupported format version.");
  }
  if (catalogue->channel != channel) {
    return fail("The signed list is for channel '" + catalogue->channel + "', not '" +
                std::string(channel) + "'.");
  }
  std::set<std::string> seen_ids;
  for (const auto& entry : catalogue->apps) {
    if (auto checked = check_entry(entry, seen_ids); !checked) return fail(checked.error());
  }
  return std::move(*catalogue);
}

Result<Catalogue> read_tool_list(const StoreConfig& config, std::string_view body,
                                 std::string_view channel) {
  auto payload = verify_with_list_key(config, body);
  if (!payload) return fail(payload.error());
  return parse_tool_list(*payload, channel);
}

Result<Catalogue> fetch_tool_list(const StoreConfig& config, std::string_view channel) {
  auto body =
      config.fetcher->fetch_document(tool_list_address(config, channel), kSignedDocumentLimit);
  if (!body) return fail(body.error());
  return read_tool_list(config, *body, channel);
}

}  // namespace tolvane
