#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/result.h"

namespace tolvane::publish {

// An Ed25519 secret key (seed and public half, libsodium's layout), wiped when dropped.
class SecretKey {
 public:
  static constexpr std::size_t kSize = 64;
  SecretKey();
  ~SecretKey();
  SecretKey(const SecretKey&);
  SecretKey& operator=(const SecretKey&);

  static SecretKey generate();
  // The strict base64 of the 32-byte public key, as the app's keys are written.
  std::string public_key_text() const;
  // The secret file's text: strict base64 of the 64 bytes and a line break.
  std::string file_text() const;
  const unsigned char* data() const { return bytes_.data(); }
  unsigned char* data() { return bytes_.data(); }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

// Reads a secret key file; refuses one that other users may read.
[[nodiscard]] Result<SecretKey> load_secret_key(const std::filesystem::path& file);

// keygen: OUT.secret (mode 0600, never replaced) and OUT.pub; answers the public key text.
[[nodiscard]] Result<std::string> generate_key_files(const std::filesystem::path& out);

// The signed envelope of the payload, checked with the app's own verifier before it is
// handed out; refuses a document the app would refuse for its size.
[[nodiscard]] Result<std::string> sign_envelope(const nlohmann::ordered_json& payload,
                                                const SecretKey& key);

}  // namespace tolvane::publish
