#pragma once

// A signed package store described as data and served over HTTPS on 127.0.0.1.
//
//   using namespace tolvane::testing;
//   StorePlan plan;                                    // channel "stable", fresh list key
//   plan.tools.push_back(tool("ambrel"));              // valid entry, manifest 1.0.0 with
//                                                      // one macOS Intel package
//   plan.tools.push_back(tool("dovrik", "2.1.0"));
//   plan.tools[1].manifest.reply = Reply{.status = 404};   // a fault for one document
//   TestStore store(plan);
//   StoreConfig config = store.config();               // base_url, list key, test CA trusted
//   auto listing = load_tools(config, "stable");
//
// Everything is signed at publish time with keys made for the test (libsodium); no secret
// key is ever committed. Documents are built from the plan, then the plan's overrides are
// applied in this order: `edit` (change the built payload), `payload` (replace it), `signer`
// or `key` (sign with another key), `raw` (serve these bytes instead of an envelope), and
// finally `reply` (serve this answer instead; its body is the document unless it sets one).
//
// Addresses: the list at {base}/latest-{channel}.json, a tool's manifest at
// {base}/{id}/manifest.json, its details at {base}/{id}/details.json and each package at
// {base}/{id}/{filename}, where {base} is store.base_url() ("https://127.0.0.1:PORT/packages").

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "https_test_server.h"
#include "trust/store_config.h"

namespace tolvane::testing {

// An Ed25519 key pair made at test time.
struct KeyPair {
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};

  static KeyPair generate();
  // The strict base64 text of the public key (44 characters), as the tool list carries it.
  std::string public_base64() const;
  // Strict base64 of the detached signature over bytes (88 characters).
  std::string sign_base64(std::string_view bytes) const;
};

// The envelope text {"payload":…,"signature":…} with a signature over canonical_json(payload).
std::string signed_envelope(const nlohmann::json& payload, const KeyPair& key);

// The text of an envelope with this payload (written as nlohmann writes it, so 1.0 stays 1.0)
// and any signature text (for envelopes that must be wrong in a particular way).
std::string envelope_text(const nlohmann::json& payload, const std::string& signature);

// Which key signs a document.
enum class Signer {
  own,       // the document's rightful key: the list key, or the tool's own key for a manifest
  list,      // the store's list key
  stranger,  // a key nobody published
};

// Faults injected into one served document. Defaults serve the document as built.
struct DocumentOverride {
  std::function<void(nlohmann::json&)> edit{};  // change the built payload in place
  std::optional<nlohmann::json> payload{};      // replace the built payload entirely
  Signer signer = Signer::own;
  std::optional<KeyPair> key{};        // sign with exactly this key (wins over signer)
  std::optional<std::string> raw{};    // serve these bytes instead of a signed envelope
  std::optional<Reply> reply{};        // serve this answer (status, delay, stall...)
  std::chrono::milliseconds delay{0};  // hold the answer this long before sending it
};

// One package entry of a tool's manifest, and the package served at its address.
struct ArtifactPlan {
  std::string platform = "macos";
  std::string architecture = "x86_64";
  // Default: {prefix}-{version}-macOS-x64.dmg and the like for the pair.
  std::optional<std::string> filename{};
  // The package's bytes (default: a short filler text); or read from this file at publish.
  std::optional<std::string> bytes{};
  std::optional<std::filesystem::path> file{};
  // Values written into the entry; defaults are computed from the bytes and the server.
  std::optional<std::string> sha256{};
  std::optional<std::uint64_t> size{};
  std::optional<std::string> url{};
  // The package's answer when downloaded (a stall, a slow link); body defaults to the bytes.
  std::optional<Reply> reply{};
};

// One tool: its list entry, its manifest and optionally its details document.
struct ToolPlan {
  std::string id;
  std::string name;            // default: the id with a capital first letter
  std::string summary;         // default: "{name} does one thing well."
  std::string package_prefix;  // default: the name
  std::string bundle_name;     // default: "{name}.app"
  bool enabled = true;
  std::string version = "1.0.0";
  std::vector<ArtifactPlan> artifacts = {ArtifactPlan{}};
  // The details payload; when set the entry gets an "info_url" pointing at it.
  std::optional<nlohmann::json> details{};
  std::optional<KeyPair> key{};  // the tool's key (default: made at publish)

  DocumentOverride manifest{};
  DocumentOverride details_document{};
  // Change the entry as written into the list (extra members, a bad key, another address).
  std::function<void(nlohmann::json&)> edit_entry{};
};

// A tool with the defaults above filled in from its id.
ToolPlan tool(std::string id, std::string version = "1.0.0");

struct StorePlan {
  std::vector<std::string> channels = {"stable"};  // one list per channel, same tools
  std::vector<ToolPlan> tools;
  KeyPair list_key = KeyPair::generate();
  DocumentOverride list{};  // applies to every channel's list
};

class TestStore {
 public:
  // Starts a server with its own test CA and publishes the plan.
  explicit TestStore(StorePlan plan);
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  // Replaces every document with those of a new plan (same server, same addresses).
  void publish(StorePlan plan);

  // What the code under test needs: base address, list key and the test CA.
  tolvane::StoreSettings settings() const;
  tolvane::StoreConfig config(tolvane::FetcherOptions options = {}) const;

  const std::string& base_url() const;
  std::string list_url(std::string_view channel = "stable") const;
  std::string manifest_url(std::string_view id) const;
  std::string details_url(std::string_view id) const;
  std::string package_url(std::string_view id, std::string_view filename) const;

  const KeyPair& list_key() const;
  const KeyPair& tool_key(std::string_view id) const;
  // The payloads as signed (after edit/payload overrides), for assertions.
  const nlohmann::json& list_payload(std::string_view channel = "stable") const;
  const nlohmann::json& manifest_payload(std::string_view id) const;
  // A tool's package bytes as served, by file name.
  const std::string& package_bytes(std::string_view id, std::string_view filename) const;

  HttpsTestServer& server();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace tolvane::testing
