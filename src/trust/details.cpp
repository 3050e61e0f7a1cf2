#include "trust/details.h"

#include <array>
#include <cstdint>

#include "settings/settings.h"
#include "trust/fetcher.h"
#include "trust/signed_document.h"
#include "trust/tool_list.h"

namespace tolvane {
namespace {

constexpr const char* kInvalid = "The tool's signed details are missing or invalid. Refused.";
constexpr const char* kUnsigned =
    "The tool's signed details are missing, unsigned or invalid. Refused.";
constexpr const char* kNotPlain =
    "An address in the signed list is not a plain https address. Refused.";

constexpr std::array<std::string_view, 9> kMembers = {"format_version", "app_id", "released",
                                                      "version",        "notes",  "needs",
                                                      "platforms",      "site",   "support"};

// Decodes one UTF-8 scalar value at `i`, advancing it; nothing for a malformed sequence
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  i += length;
  return value;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// A non-empty string of at most `max_chars` scalar values with no control character.
std::optional<std::string> text(const nlohmann::json& value, std::size_t max_chars) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = next_scalar(s, i);
    if (!c || is_control(*c) || ++count > max_chars) return std::nullopt;
  }
  return s;
}

std::optional<std::vector<std::string>> texts(const nlohmann::json& value, std::size_t min_count,
                                              std::size_t max_count, std::size_t max_chars) {
  if (!value.is_array() || value.size() < min_count || value.size() > max_count) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = text(element, max_chars);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

bool is_release_date(const std::string& date) {
  if (date.size() != 10) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool hyphen = i == 4 || i == 7;
    if (hyphen ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

// Absent or null is none; a string must be a plain https address.
Result<std::optional<std::string>> address(const nlohmann::json& payload, const char* name) {
  const auto found = payload.find(name);
  if (found == payload.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(kInvalid);
  const auto& url = found->get_ref<const std::string&>();
  if (!is_plain_https_address(url)) return fail(kNotPlain);
  return std::optional<std::string>(url);
}

Result<Details> check_details(const nlohmann::json& payload, std::string_view id) {
  if (!payload.is_object()) return fail(kInvalid);
  for (const auto& [name, ignored] : payload.items()) {
    bool known = false;
    for (const auto member : kMembers) known = known || name == member;
    if (!known) return fail(kInvalid);
  }
  const auto member = [&](const char* name) -> const nlohmann::json* {
    const auto found = payload.find(name);
    return found == payload.end() ? nullptr : &*found;
  };

  const auto* format = member("format_version");
  if (format == nullptr || !format->is_number_integer() ||
      (format->is_number_unsigned() ? format->get<std::uint64_t>() != 1
                                    : format->get<std::int64_t>() != 1)) {
    return fail(kInvalid);
  }
  const auto* app_id = member("app_id");
  if (app_id == nullptr || !app_id->is_string() || app_id->get_ref<const std::string&>() != id) {
    return fail(kInvalid);
  }

  Details details;
  const auto* released = member("released");
  auto released_text = released ? text(*released, 10) : std::nullopt;
  if (!released_text || !is_release_date(*released_text)) return fail(kInvalid);
  details.released = std::move(*released_text);

  const auto* version = member("version");
  auto version_text = version ? text(*version, 40) : std::nullopt;
  if (!version_text) return fail(kInvalid);
  details.version = std::move(*version_text);

  const auto* notes = member("notes");
  auto note_texts = notes ? texts(*notes, 1, 20, 240) : std::nullopt;
  if (!note_texts) return fail(kInvalid);
  details.notes = std::move(*note_texts);

  const auto* needs = member("needs");
  auto needs_text = needs ? text(*needs, 120) : std::nullopt;
  if (!needs_text) return fail(kInvalid);
  details.needs = std::move(*needs_text);

  const auto* platforms = member("platforms");
  auto platform_texts = platforms ? texts(*platforms, 1, 6, 60) : std::nullopt;
  if (!platform_texts) return fail(kInvalid);
  details.platforms = std::move(*platform_texts);

  auto site = address(payload, "site");
  if (!site) return fail(site.error());
  details.site = std::move(*site);
  auto support = address(payload, "support");
  if (!support) return fail(support.error());
  details.support = std::move(*support);
  return details;
}

}  // namespace

nlohmann::ordered_json to_json(const Details& details) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["version"] = details.version;
  value["released"] = details.released;
  value["notes"] = details.notes;
  value["needs"] = details.needs;
  value["platforms"] = details.platforms;
  value["site"] = details.site ? nlohmann::ordered_json(*details.site) : nullptr;
  value["support"] = details.support ? nlohmann::ordered_json(*details.support) : nullptr;
  return value;
}

Result<Details> app_info(const std::filesystem::path& data_dir, const StoreConfig& config,
                         std::string_view id) {
  const Settings settings = load_settings(data_dir);

  const auto list_document = config.fetcher->fetch_document(
      tool_list_address(config, settings.channel), kSignedDocumentLimit);
  if (!list_document) return fail(list_document.error());
  const auto list_payload = verify_signed_document(*list_document, config.list_key);
  if (!list_payload) return fail(list_payload.error());
  const auto catalogue = parse_tool_list(*list_payload, settings.channel);
  if (!catalogue) return fail(catalogue.error());

  const AppEntry* entry = nullptr;
  for (const auto& app : catalogue->apps) {
    if (app.enabled && app.id == id) {
      entry = &app;
      break;
    }
  }
  if (entry == nullptr) return fail("Not in the signed list.");
  if (!entry->info_url) return fail("This tool has no more details yet.");

  const auto document = config.fetcher->fetch_document(*entry->info_url, kSignedDocumentLimit);
  if (!document) return fail(document.error());
  // The verifier speaks of the list; for details its reasons are replaced by one sentence.
  const auto payload = verify_signed_document(*document, config.list_key);
  if (!payload) return fail(kUnsigned);
  return check_details(*payload, id);
}

}  // namespace tolvane
