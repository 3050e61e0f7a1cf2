#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// What a strict read found wrong first, as one line. The tool list shows it inside its own
// sentence; the manifest and the details replace it with theirs.
struct ReadProblem {
  std::string description;
};

template <class T>
using Read = std::expected<T, ReadProblem>;

// A number written without fraction or exponent and not negative.
std::optional<std::uint64_t> unsigned_integer(const nlohmann::json& value);

// One object of a signed payload, read strictly: only the members it names, each of its type.
class StrictObject {
 public:
  enum class Members {
    known,  // every member is one of the names; each read says whether it must be there
    exact,  // every name is there too
  };

  // `place` names the object inside the payload ("apps[2]"); empty for the payload itself.
  [[nodiscard]] static Read<StrictObject> open(const nlohmann::json& value,
                                               std::span<const std::string_view> names,
                                               std::string place = {},
                                               Members members = Members::known);

  [[nodiscard]] Read<const nlohmann::json*> required(std::string_view name) const;
  // Absent and null are both nothing.
  [[nodiscard]] const nlohmann::json* optional(std::string_view name) const;

  [[nodiscard]] Read<std::string> string(std::string_view name) const;
  [[nodiscard]] Read<std::optional<std::string>> string_or_null(std::string_view name) const;
  [[nodiscard]] Read<bool> boolean(std::string_view name) const;
  [[nodiscard]] Read<const nlohmann::json*> array(std::string_view name) const;

  template <class Unsigned>
  [[nodiscard]] Read<Unsigned> unsigned_integer(std::string_view name) const {
    const auto value = required(name);
    if (!value) return std::unexpected(value.error());
    const auto number = tolvane::unsigned_integer(**value);
    if (!number || *number > std::numeric_limits<Unsigned>::max()) {
      return wrong_type(
          name,
          "an unsigned " + std::to_string(std::numeric_limits<Unsigned>::digits) + "-bit integer");
    }
    return static_cast<Unsigned>(*number);
  }

  // A text: a non-empty string of at most `max_chars` characters (not bytes) holding no
  // control character (U+0000 to U+001F, U+007F to U+009F).
  [[nodiscard]] Read<std::string> text(std::string_view name, std::size_t max_chars) const;
  [[nodiscard]] Read<std::vector<std::string>> texts(std::string_view name, std::size_t min_count,
                                                     std::size_t max_count,
                                                     std::size_t max_chars) const;

 private:
  StrictObject(const nlohmann::json& object, std::string place)
      : object_(&object), place_(std::move(place)) {}
  std::unexpected<ReadProblem> wrong_type(std::string_view name, std::string_view kind) const;

  const nlohmann::json* object_;
  std::string place_;
};

}  // namespace tolvane
