#include "trust/signed_document.h"

#include <sodium.h>

#include <string>

#include "trust/base64.h"
#include "trust/canonical_json.h"

namespace tolvane {

namespace {

constexpr const char* kTooLarge = "The signed list exceeded the safety limit.";
constexpr const char* kKeyUnusable = "The verification key is invalid; this list is disabled.";
constexpr const char* kKeyNotAPoint = "The verification key is invalid.";
constexpr const char* kRefused =
    "The signed list is missing, unsigned or invalid. Nothing was accepted.";

constexpr int kMaxNesting = 127;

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
