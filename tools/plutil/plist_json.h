#pragma once

// The plutil stand-in's reader: property list bytes (XML or binary) to their JSON text.
#include <string>
#include <string_view>

namespace tolvane::standin {

struct PlistJson {
  enum class Outcome {
    converted,    // `json` holds the JSON text
    unreadable,   // not a property list
    no_json_form  // a date, data, identifier or nesting too deep for JSON
  };
  Outcome outcome = Outcome::unreadable;
  std::string json;
};

PlistJson plist_to_json(std::string_view bytes);

}  // namespace tolvane::standin
