#include "signing.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "files.h"
#include "trust/base64.h"
#include "trust/canonical_json.h"
#include "trust/signed_document.h"

namespace tolvane::publish {

namespace fs = std::filesystem;

SecretKey::SecretKey() = default;
SecretKey::~SecretKey() {
  sodium_memzero(bytes_.data(), bytes_.size());
}
SecretKey::SecretKey(const SecretKey&) = default;
SecretKey& SecretKey::operator=(const SecretKey&) = default;

SecretKey SecretKey::generate() {
  SecretKey key;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  crypto_sign_keypair(pk.data(), key.bytes_.data());
  return key;
}

std::string SecretKey::public_key_text() const {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  crypto_sign_ed25519_sk_to_pk(pk.data(), bytes_.data());
  return encode_base64(pk);
}

std::string SecretKey::file_text() const {
  return encode_base64(bytes_) + "\n";
}

Result<SecretKey> load_secret_key(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    return fail("The secret key " + quote_path(file) +
                " can be read by other users; make it private (chmod 600) first.");
  }
  auto text = read_file(file, 4096);
  if (!text) return fail(text.error());
  std::string_view body = *text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  auto bytes = decode_base64_strict(body);
  sodium_memzero(text->data(), text->size());
  if (!bytes || bytes->size() != SecretKey::kSize) {
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    return fail(quote_path(file) + " is not a secret key written by tolvane-publish keygen.");
  }
  SecretKey key;
  std::copy(bytes->begin(), bytes->end(), key.data());
  sodium_memzero(bytes->data(), bytes->size());
  // The file's public half must be the one the seed makes, or signatures would not verify.
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> again{};
  crypto_sign_seed_keypair(pk.data(), again.data(), key.data());
  const bool same = sodium_memcmp(again.data(), key.data(), again.size()) == 0;
  sodium_memzero(again.data(), again.size());
  if (!same)
    return fail(quote_path(file) + " is not a secret key written by tolvane-publish keygen.");
  return key;
}

Result<std::string> generate_key_files(const fs::path& out) {
  const SecretKey key = SecretKey::generate();
  const std::string pub = key.public_key_text();
  fs::path secret_file = out;
  secret_file += ".secret";
  fs::path public_file = out;
  public_file += ".pub";
  std::string text = key.file_text();
  auto made = create_private_file(secret_file, text);
  sodium_memzero(text.data(), text.size());
  if (!made) return fail(made.error());
  if (auto written = write_file_atomic(public_file, pub + "\n"); !written) {
    ::unlink(secret_file.c_str());
    return fail(written.error());
  }
  return pub;
}

Result<std::string> sign_envelope(const nlohmann::ordered_json& payload, const SecretKey& key) {
  std::string canonical;
  std::string document;
  try {
    canonical = canonical_json(nlohmann::json(payload));
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(),
                         key.data());
    nlohmann::ordered_json envelope;
    envelope["payload"] = payload;
    envelope["signature"] = encode_base64(signature);
    document = envelope.dump(2, ' ', false) + "\n";
    if (document.size() > kSignedDocumentLimit) document = envelope.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return fail("The payload holds text that is not valid UTF-8; nothing was signed.");
  }
  if (document.size() > kSignedDocumentLimit) {
    return fail("The signed document would be " + std::to_string(document.size()) +
                " bytes; the app accepts at most 65,536. Nothing was signed.");
  }
  auto verified = verify_signed_document(document, key.public_key_text());
  if (!verified) return fail("The app's verifier refused the signed document: " + verified.error());
  return document;
}

}  // namespace tolvane::publish
