#include "trust/details.h"

#include <array>
#include <cstdint>

#include "platform/address_rule.h"
#include "trust/fetcher.h"
#include "trust/sentences.h"
#include "trust/signed_document.h"
#include "trust/strict_json.h"
#include "trust/tool_list.h"

namespace tolvane {
namespace {

constexpr const char* kInvalid = "The tool's signed details are missing or invalid. Refused.";
constexpr const char* kUnsigned =
    "The tool's signed details are missing, unsigned or invalid. Refused.";

constexpr std::array<std::string_view, 9> kMembers = {"format_version", "app_id", "released",
                                                      "version",        "notes",  "needs",
                                                      "platforms",      "site",   "support"};

bool is_release_date(const std::string& date) {
  if (date.size() != 10) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool hyphen = i == 4 || i == 7;
    if (hyphen ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

// Absent or null is none; a string must be a plain https address.
Result<std::optional<std::string>> address(const StrictObject& payload, std::string_view name) {
  auto url = payload.string_or_null(name);
  if (!url) return fail(kInvalid);
  if (*url) {
    if (auto plain = is_plain_https_address(**url); !plain) return fail(plain.error());
  }
  return std::move(*url);
}

Result<Details> check_details(const nlohmann::json& value, std::string_view id) {
  const auto payload = StrictObject::open(value, kMembers);
  if (!payload) return fail(kInvalid);
  const auto format = payload->unsigned_integer<std::uint64_t>("format_version");
  if (!format || *format != 1) return fail(kInvalid);
  const auto app_id = payload->string("app_id");
  if (!app_id || *app_id != id) return fail(kInvalid);

  Details details;
  auto released = payload->text("released", 10);
  if (!released || !is_release_date(*released)) return fail(kInvalid);
  details.released = std::move(*released);
  auto version = payload->text("version", 40);
  if (!version) return fail(kInvalid);
  details.version = std::move(*version);
  auto notes = payload->texts("notes", 1, 20, 240);
  if (!notes) return fail(kInvalid);
  details.notes = std::move(*notes);
  auto needs = payload->text("needs", 120);
  if (!needs) return fail(kInvalid);
  details.needs = std::move(*needs);
  auto platforms = payload->texts("platforms", 1, 6, 60);
  if (!platforms) return fail(kInvalid);
  details.platforms = std::move(*platforms);

  auto site = address(*payload, "site");
  if (!site) return fail(site.error());
  details.site = std::move(*site);
  auto support = address(*payload, "support");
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

Result<Details> app_info(const StoreConfig& config, std::string_view channel, std::string_view id) {
  const auto list_document =
      config.fetcher->fetch_document(tool_list_address(config, channel), kSignedDocumentLimit);
  if (!list_document) return fail(list_document.error());
  const auto list_payload = verify_with_list_key(config, *list_document);
  if (!list_payload) return fail(list_payload.error());
  const auto catalogue = parse_tool_list(*list_payload, channel);
  if (!catalogue) return fail(catalogue.error());

  const AppEntry* entry = nullptr;
  for (const auto& app : catalogue->apps) {
    if (app.enabled && app.id == id) {
      entry = &app;
      break;
    }
  }
  if (entry == nullptr) return fail(kNotInSignedList);
  if (!entry->info_url) return fail("This tool has no more details yet.");

  const auto document = config.fetcher->fetch_document(*entry->info_url, kSignedDocumentLimit);
  if (!document) return fail(document.error());
  // The verifier speaks of the list; for details its reasons are replaced by one sentence.
  const auto payload = verify_with_list_key(config, *document);
  if (!payload) return fail(kUnsigned);
  return check_details(*payload, id);
}

}  // namespace tolvane
