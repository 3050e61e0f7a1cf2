// The envelope verifier and the canonical form. The input is a whole signed document: what
// verifies must have a canonical text that reads back to the same bytes, and any JSON value,
// signed over its canonical text, must verify to that same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "trust/canonical_json.h"
#include "trust/signed_document.h"

namespace {

using tolvane::fuzz::finding;

// The verifier's own nesting limit, counted with the envelope's object.
constexpr int kMaxPayloadNesting = 126;

void expect_stable(const std::string& canonical) {
  const auto again = tolvane::fuzz::parse_json(canonical);
  if (!again) finding("a canonical text is not JSON");
  if (tolvane::canonical_json(*again) != canonical) {
    finding("a canonical text read again gives other bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const std::string key = tolvane::fuzz::public_key();

  if (const auto payload = tolvane::verify_signed_document(document, key)) {
    expect_stable(tolvane::canonical_json(*payload));
  }

  const auto value = tolvane::fuzz::parse_json(data, size);
  if (!value || tolvane::fuzz::nesting(*value) > kMaxPayloadNesting) return 0;
  const std::string canonical = tolvane::canonical_json(*value);
  expect_stable(canonical);
  const std::string envelope = tolvane::fuzz::signed_envelope(*value);
  if (envelope.size() > tolvane::kSignedDocumentLimit) return 0;
  const auto verified = tolvane::verify_signed_document(envelope, key);
  if (!verified) finding("a document signed over its canonical text is refused");
  if (tolvane::canonical_json(*verified) != canonical) {
    finding("a verified payload's canonical text differs from the one signed");
  }
  return 0;
}
