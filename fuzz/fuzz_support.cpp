#include "fuzz_support.h"

#include <sodium.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "memory_fetcher.h"
#include "platform/remove_tree.h"
#include "trust/base64.h"
#include "trust/canonical_json.h"

namespace tolvane::fuzz {
namespace {

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

const KeyPair& key_pair() {
  static const KeyPair pair = [] {
    // RFC 8032 section 7.1, test 1: a published test key, never a secret.
    constexpr std::array<unsigned char, crypto_sign_SEEDBYTES> kSeed = {
        0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
        0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
        0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
    if (::sodium_init() < 0) finding("libsodium cannot start");
    KeyPair made;
    ::crypto_sign_seed_keypair(made.public_key.data(), made.secret_key.data(), kSeed.data());
    return made;
  }();
  return pair;
}

}  // namespace

std::string public_key() {
  return encode_base64(key_pair().public_key);
}

std::string signed_envelope(const nlohmann::json& payload) {
  const std::string bytes = canonical_json(payload);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  ::crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         key_pair().secret_key.data());
  return R"({"payload":)" + bytes + R"(,"signature":")" + encode_base64(signature) + R"("})";
}

std::optional<nlohmann::json> parse_json(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return parse_json(bytes, text.size());
}

int nesting(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, nesting(item));
  return deepest + 1;
}

constexpr const char* kStoreBase = "https://store.tolvane.app/packages";

StoreConfig memory_store(std::map<std::string, std::string> documents) {
  return {kStoreBase, public_key(), std::make_unique<publish::MemoryFetcher>(std::move(documents))};
}

std::string stable_list_address() {
  return tool_list_address(StoreConfig{kStoreBase, {}, nullptr}, "stable");
}

AppEntry tool_entry() {
  AppEntry entry;
  entry.id = "ambrel";
  entry.name = "Ambrel";
  entry.summary = "Keeps notes.";
  entry.package_prefix = "Ambrel";
  entry.bundle_name = "Ambrel.app";
  entry.manifest_url = std::string(kStoreBase) + "/ambrel/latest.json";
  entry.public_key = public_key();
  entry.info_url = std::string(kStoreBase) + "/ambrel/details.json";
  return entry;
}

const std::filesystem::path& scratch_folder(std::string_view name) {
  // Never destroyed: the exit handler below still needs it.
  static const std::filesystem::path& made = *new std::filesystem::path([name] {
    std::string base =
        (std::filesystem::temp_directory_path() / ("tolvane-fuzz-" + std::string(name) + "-XXXXXX"))
            .string();
    if (::mkdtemp(base.data()) == nullptr) finding("no temporary folder");
    std::atexit([] { (void)remove_tree(scratch_folder({})); });
    return std::filesystem::path(base);
  }());
  return made;
}

void finding(std::string_view what) {
  std::fprintf(stderr, "FINDING: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace tolvane::fuzz
