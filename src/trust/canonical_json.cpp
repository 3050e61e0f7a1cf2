#include "trust/canonical_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvane {

namespace {

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch));
          out += escape;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  std::array<char, 24> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), ec == std::errc{} ? end : buffer.data());
}

// A decimal d.ddd x 10^exponent, as its significant digits and the first digit's exponent.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// Read from digits and an exponent only, no radix character: strtod reads this alike in
// every locale.
double value_of(const Decimal& decimal) {
  const int last_digit_exponent = decimal.exponent - static_cast<int>(decimal.digits.size()) + 1;
  const std::string text = decimal.digits + "e" + std::to_string(last_digit_exponent);
  return std::strtod(text.c_str(), nullptr);
}

// The decimal of the same length one unit in the last place away, in direction `step`.
Decimal beside(Decimal decimal, int step) {
  auto& digits = decimal.digits;
  std::size_t at = digits.size();
  while (at > 0) {
    --at;
    const int digit = digits[at] - '0' + step;
    if (digit >= 0 && digit <= 9) {
      digits[at] = static_cast<char>('0' + digit);
      break;
    }
    digits[at] = step > 0 ? '0' : '9';
    if (at == 0 && step > 0) {  // 99..9 + 1
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++decimal.exponent;
    }
  }
  if (digits.size() > 1 && digits.front() == '0') {  // 10..0 - 1
    digits.erase(digits.begin());
    --decimal.exponent;
  }
  return decimal;
}

// The fewest significant digits that read back to `magnitude` (finite, not negative), and of
// those the closest: what a shortest round-trip formatter chooses. Floating-point to_chars
// would do this, but the oldest C++ runtimes the product supports lack it.
Decimal shortest_decimal(double magnitude) {
  Decimal decimal;
  for (int precision = 1; precision <= 17; ++precision) {
    std::array<char, 40> buffer;
    std::snprintf(buffer.data(), buffer.size(), "%.*e", precision - 1, magnitude);
    decimal.digits.clear();
    const char* at = buffer.data();
    for (; *at != '\0' && *at != 'e'; ++at) {
      if (*at >= '0' && *at <= '9') decimal.digits += *at;  // skips the locale's radix character
    }
    decimal.exponent = *at == 'e' ? std::atoi(at + 1) : 0;
    const double read = value_of(decimal);
    if (read == magnitude) break;
    // Below a power of two the values reading back reach less far down than up, so the
    // correctly rounded decimal may miss while the one on the other side of the value fits.
    const Decimal other = beside(decimal, read > magnitude ? -1 : 1);
    if (value_of(other) == magnitude) {
      decimal = other;
      break;
    }
  }
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
  return decimal;
}

// The shortest text that reads back to the same double, written as plain decimals or with an
// exponent ("1e+21", "2.5e-07"), whichever is shorter, plain decimals on a tie.
void append_double(std::string& out, double value) {
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  const Decimal decimal = shortest_decimal(magnitude);
  const auto& digits = decimal.digits;
  const int count = static_cast<int>(digits.size());
  const int exponent = decimal.exponent;
  const int exponent_width = std::abs(exponent) >= 100 ? 3 : 2;
  const int scientific_length = count + (count > 1 ? 1 : 0) + 2 + exponent_width;
  const int plain_length = exponent >= count - 1 ? exponent + 1
                           : exponent >= 0       ? count + 1
                                                 : count + 1 - exponent;
  if (plain_length > scientific_length) {
    out += digits[0];
    if (count > 1) out.append(".").append(digits, 1);
    std::array<char, 8> text;
    std::snprintf(text.data(), text.size(), "e%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    out += text.data();
  } else if (exponent >= count - 1) {
    // A whole number is written with all its digits, exact as printf's "%.0f" writes them.
    std::array<char, 32> text;
    std::snprintf(text.data(), text.size(), "%.0f", magnitude);
    out += text.data();
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent) + 1)
        .append(".")
        .append(digits, static_cast<std::size_t>(exponent) + 1);
  } else {
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  }
}

void append_canonical(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      break;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Type::number_integer:
      append_integer(out, value.get<std::int64_t>());
      break;
    case Type::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      break;
    case Type::number_float: {
      const double d = value.get<double>();
      if (std::isfinite(d)) {
        append_double(out, d);
      } else {
        out += "null";  // JSON has no text for these; only a value built in code can hold one
      }
      break;
    }
    case Type::string:
      append_string(out, value.get_ref<const std::string&>());
      break;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_canonical(out, element);
      }
      out += ']';
      break;
    }
    case Type::object: {
      // The object's map orders names with std::string's comparison, which compares bytes as
      // unsigned values with a prefix first: exactly the order the signer uses.
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, name);
        out += ':';
        append_canonical(out, member);
      }
      out += '}';
      break;
    }
    case Type::binary:
    case Type::discarded:
      out += "null";
      break;
  }
}

}  // namespace

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

}  // namespace tolvane
