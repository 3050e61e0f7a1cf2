#include "trust/tool_list.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <span>

#include "trust/fetcher.h"
#include "trust/signed_document.h"

namespace tolvane {

namespace {

using nlohmann::json;

constexpr const char* kNotPlain =
    "An address in the signed list is not a plain https address. Refused.";

// What the strict reader found wrong first, as one line for the person.
struct ReadError {
  std::string description;
};

template <class T>
using Read = std::expected<T, ReadError>;

std::unexpected<ReadError> problem(std::string description) {
  return std::unexpected<ReadError>(ReadError{std::move(description)});
}

std::string where(std::string_view member, std::string_view place) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
  std::string text = "'";
  text.append(member).append("'");
  if (!place.empty()) text.append(" in ").append(place);
  return text;
}

// A member name from the document, shown on one line and at a readable length.
std::string shown_name(std::string_view name) {
  std::string text = canonical_json(std::string(name));
  text = text.substr(1, text.size() - 2);
  constexpr std::size_t kMaxShown = 64;
  if (text.size() <= kMaxShown) return text;
  std::size_t cut = kMaxShown;
  // Never cut inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

std::optional<std::string> unknown_member(const json& object,
                                          std::span<const std::string_view> allowed,
                                          std::string_view place) {
  for (const auto& [name, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      std::string text = "unknown member '" + shown_name(name) + "'";
      if (!place.empty()) text += " in " + std::string(place);
      return text;
    }
  }
  return std::nullopt;
}

Read<const json*> required(const json& object, std::string_view name, std::string_view place) {
  const auto it = object.find(name);
  if (it == object.end()) {
    std::string text = "missing member '" + std::string(name) + "'";
    if (!place.empty()) text += " in " + std::string(place);
    return problem(std::move(text));
  }
  return &*it;
}

Read<std::string> read_string(const json& object, std::string_view name, std::string_view place) {
  const auto value = required(object, name, place);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return problem(where(name, place) + " must be a string");
  return (*value)->get<std::string>();
}

constexpr std::array<std::string_view, 3> kCatalogueMembers = {"format_version", "channel", "apps"};
constexpr std::array<std::string_view, 9> kEntryMembers = {
    "id",           "name",       "summary", "package_prefix", "bundle_name",
    "manifest_url", "public_key", "enabled", "info_url"};

Read<AppEntry> read_entry(const json& value, std::size_t index) {
  const std::string place = "apps[" + std::to_string(index) + "]";
  if (!value.is_object()) return problem(place + " must be an object");
  if (auto unknown = unknown_member(value, kEntryMembers, place)) return problem(*unknown);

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
    auto text = read_string(value, name, place);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  const auto enabled = required(value, "enabled", place);
  if (!enabled) return std::unexpected(enabled.error());
  if (!(*enabled)->is_boolean()) return problem(where("enabled", place) + " must be a boolean");
  entry.enabled = (*enabled)->get<bool>();

  if (const auto it = value.find("info_url"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return problem(where("info_url", place) + " must be a string or null");
    entry.info_url = it->get<std::string>();
  }
  return entry;
}

// A number written without fraction or exponent and not negative.
std::optional<std::uint64_t> unsigned_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

Read<Catalogue> read_catalogue(const json& payload) {
  if (!payload.is_object()) return problem("the payload is not an object");
  if (auto unknown = unknown_member(payload, kCatalogueMembers, "")) return problem(*unknown);

  Catalogue catalogue;
  const auto version = required(payload, "format_version", "");
  if (!version) return std::unexpected(version.error());
  const auto number = unsigned_integer(**version);
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
    return problem("'format_version' must be an unsigned 32-bit integer");
  }
  catalogue.format_version = static_cast<std::uint32_t>(*number);

  auto channel = read_string(payload, "channel", "");
  if (!channel) return std::unexpected(channel.error());
  catalogue.channel = std::move(*channel);

  const auto apps = required(payload, "apps", "");
  if (!apps) return std::unexpected(apps.error());
  if (!(*apps)->is_array()) return problem("'apps' must be an array");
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
  if (!is_plain_https_address(entry.manifest_url)) return fail(kNotPlain);
  if (entry.info_url && !is_plain_https_address(*entry.info_url)) return fail(kNotPlain);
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

Result<Catalogue> fetch_tool_list(const StoreConfig& config, std::string_view channel) {
  auto body =
      config.fetcher->fetch_document(tool_list_address(config, channel), kSignedDocumentLimit);
  if (!body) return fail(body.error());
  auto payload = verify_signed_document(*body, config.list_key);
  if (!payload) return fail(payload.error());
  return parse_tool_list(*payload, channel);
}

}  // namespace tolvane
