#include "trust/signed_document.h"

#include <sodium.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvane {

namespace {

constexpr const char* kTooLarge = "The signed list exceeded the safety limit.";
constexpr const char* kKeyUnusable = "The verification key is invalid; this list is disabled.";
constexpr const char* kKeyNotAPoint = "The verification key is invalid.";
constexpr const char* kRefused =
    "The signed list is missing, unsigned or invalid. Nothing was accepted.";

constexpr int kMaxNesting = 127;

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

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Deepest nesting of arrays and objects, counted on the raw text so that a hostile document
// is refused before the parser builds anything. Brackets inside strings do not count; a
// malformed document may be miscounted, but the parser refuses it anyway.
bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxNesting) return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

bool sodium_ready() {
  // Function-local static: initialised once, safely, whichever worker gets here first.
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;

  std::vector<unsigned char> out;
  out.reserve(symbols * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;  // '=' too, anywhere but the end
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<unsigned char>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // Leftover low bits of the last symbol must be zero, or two texts would decode alike.
  if (bits != 0) return std::nullopt;
  return out;
}

std::string encode_base64(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<nlohmann::json> verify_signed_document(std::string_view document, std::string_view key) {
  if (document.size() > kSignedDocumentLimit) return fail(kTooLarge);

  const auto key_bytes = decode_base64_strict(key);
  if (!key_bytes || key_bytes->size() != crypto_sign_PUBLICKEYBYTES) return fail(kKeyUnusable);
  if (!sodium_ready()) return fail(kRefused);
  if (::crypto_core_ed25519_is_valid_point(key_bytes->data()) != 1) return fail(kKeyNotAPoint);

  // The parser would silently skip a byte-order mark; a signed document never carries one.
  if (document.starts_with("\xEF\xBB\xBF")) return fail(kRefused);
  // The parser takes a NUL byte for the end of input, which would let text follow the
  // envelope unseen; no well-formed document holds a raw NUL.
  if (document.find('\0') != std::string_view::npos) return fail(kRefused);
  if (!nesting_within_limit(document)) return fail(kRefused);

  nlohmann::json envelope;
  try {
    envelope = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return fail(kRefused);
  }
  if (!envelope.is_object() || envelope.size() != 2 || !envelope.contains("payload") ||
      !envelope.contains("signature")) {
    return fail(kRefused);
  }

  const auto& signature_text = envelope["signature"];
  if (!signature_text.is_string()) return fail(kRefused);
  const auto signature = decode_base64_strict(signature_text.get_ref<const std::string&>());
  if (!signature || signature->size() != crypto_sign_BYTES) return fail(kRefused);

  const std::string signed_bytes = canonical_json(envelope["payload"]);
  if (::crypto_sign_verify_detached(signature->data(),
                                    reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                    signed_bytes.size(), key_bytes->data()) != 0) {
    return fail(kRefused);
  }
  return std::move(envelope["payload"]);
}

}  // namespace tolvane
