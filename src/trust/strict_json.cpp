#include "trust/strict_json.h"

#include <algorithm>

#include "platform/utf8.h"
#include "trust/canonical_json.h"

namespace tolvane {

namespace {

using nlohmann::json;

std::unexpected<ReadProblem> problem(std::string description) {
  return std::unexpected<ReadProblem>(ReadProblem{std::move(description)});
}

std::string in_place(std::string text, std::string_view place) {
  if (!place.empty()) text.append(" in ").append(place);
  return text;
}

std::string in_quotes(std::string_view name) {
  // Appended piece by piece: at -O3 GCC 12 warns falsely on "'" + std::string (-Wrestrict,
  // GCC bug 105329, a GCC 12 regression). The sum can come back once the build's GCC is newer.
  std::string text = "'";
  text.append(name).append("'");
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

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_text(const json& value, std::size_t max_chars) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty()) return false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = decode_utf8(s, i);
    if (!c || is_control(c->value) || ++count > max_chars) return false;
    i += c->length;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> unsigned_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

Read<StrictObject> StrictObject::open(const json& value, std::span<const std::string_view> names,
                                      std::string place, Members members) {
  if (!value.is_object()) {
    return problem(place.empty() ? "the payload is not an object" : place + " must be an object");
  }
  for (const auto& [name, member] : value.items()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return problem(in_place("unknown member " + in_quotes(shown_name(name)), place));
    }
  }
  StrictObject object(value, std::move(place));
  if (members == Members::exact) {
    for (const auto name : names) {
      if (auto present = object.required(name); !present) return std::unexpected(present.error());
    }
  }
  return object;
}

Read<const json*> StrictObject::required(std::string_view name) const {
  const auto it = object_->find(name);
  if (it == object_->end()) return problem(in_place("missing member " + in_quotes(name), place_));
  return &*it;
}

const json* StrictObject::optional(std::string_view name) const {
  const auto it = object_->find(name);
  return it == object_->end() || it->is_null() ? nullptr : &*it;
}

std::unexpected<ReadProblem> StrictObject::wrong_type(std::string_view name,
                                                      std::string_view kind) const {
  return problem(in_place(in_quotes(name), place_) + " must be " + std::string(kind));
}

Read<std::string> StrictObject::string(std::string_view name) const {
  const auto value = required(name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return wrong_type(name, "a string");
  return (*value)->get<std::string>();
}

Read<std::optional<std::string>> StrictObject::string_or_null(std::string_view name) const {
  const auto* value = optional(name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(name, "a string or null");
  return value->get<std::string>();
}

Read<bool> StrictObject::boolean(std::string_view name) const {
  const auto value = required(name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return wrong_type(name, "a boolean");
  return (*value)->get<bool>();
}

Read<const json*> StrictObject::array(std::string_view name) const {
  const auto value = required(name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return wrong_type(name, "an array");
  return *value;
}

Read<std::string> StrictObject::text(std::string_view name, std::size_t max_chars) const {
  const auto value = required(name);
  if (!value) return std::unexpected(value.error());
  if (!is_text(**value, max_chars)) {
    return wrong_type(name, "a text of at most " + std::to_string(max_chars) + " characters");
  }
  return (*value)->get<std::string>();
}

Read<std::vector<std::string>> StrictObject::texts(std::string_view name, std::size_t min_count,
                                                   std::size_t max_count,
                                                   std::size_t max_chars) const {
  const auto value = required(name);
  if (!value) return std::unexpected(value.error());
  const json& list = **value;
  const bool fits = list.is_array() && list.size() >= min_count && list.size() <= max_count &&
                    std::all_of(list.begin(), list.end(),
                                [&](const json& element) { return is_text(element, max_chars); });
  if (!fits) {
    return wrong_type(name, "an array of " + std::to_string(min_count) + " to " +
                                std::to_string(max_count) + " texts of at most " +
                                std::to_string(max_chars) + " characters");
  }
  return list.get<std::vector<std::string>>();
}

}  // namespace tolvane
