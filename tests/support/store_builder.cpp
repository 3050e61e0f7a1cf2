#include "store_builder.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "trust/base64.h"
#include "trust/canonical_json.h"

namespace tolvane::testing {

namespace {

using nlohmann::json;

void need_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string default_filename(const ToolPlan& tool, const ArtifactPlan& artifact) {
  const std::string stem = tool.package_prefix + "-" + tool.version;
  if (artifact.platform == "macos" && artifact.architecture == "x86_64") {
    return stem + "-macOS-x64.dmg";
  }
  if (artifact.platform == "macos" && artifact.architecture == "arm64") {
    return stem + "-macOS-arm64.dmg";
  }
  if (artifact.platform == "windows" && artifact.architecture == "x64") {
    return stem + "-Windows-x64.msi";
  }
  return stem + "-" + artifact.platform + "-" + artifact.architecture + ".pkg";
}

std::string read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read package file " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

KeyPair KeyPair::generate() {
  need_sodium();
  KeyPair pair;
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

std::string KeyPair::public_base64() const {
  return encode_base64(public_key);
}

std::string KeyPair::sign_base64(std::string_view bytes) const {
  need_sodium();
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       secret_key.data());
  return encode_base64(signature);
}

std::string signed_envelope(const json& payload, const KeyPair& key) {
  return envelope_text(payload, key.sign_base64(canonical_json(payload)));
}

std::string envelope_text(const json& payload, const std::string& signature) {
  // The payload as written, not its canonical bytes: a 1.0 must reach the reader as 1.0.
  return "{\"payload\":" + payload.dump() + ",\"signature\":" + canonical_json(signature) + "}";
}

std::string sha256_hex(std::string_view bytes) {
  need_sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

ToolPlan tool(std::string id, std::string version) {
  ToolPlan plan;
  plan.name = id;
  if (!plan.name.empty() && plan.name[0] >= 'a' && plan.name[0] <= 'z') {
    plan.name[0] = static_cast<char>(plan.name[0] - 'a' + 'A');
  }
  plan.id = std::move(id);
  plan.summary = plan.name + " does one thing well.";
  plan.package_prefix = plan.name;
  plan.bundle_name = plan.name + ".app";
  plan.version = std::move(version);
  return plan;
}

struct TestStore::Impl {
  HttpsTestServer server;
  std::string base;
  KeyPair list_key;
  KeyPair stranger = KeyPair::generate();
  std::map<std::string, KeyPair, std::less<>> tool_keys;
  std::map<std::string, json, std::less<>> list_payloads;
  std::map<std::string, json, std::less<>> manifest_payloads;
  std::map<std::string, std::string, std::less<>> packages;  // by path
  std::set<std::string> served;

  std::string path_of(std::string_view leaf) const { return "/packages/" + std::string(leaf); }

  // Builds, signs and serves one document under path with the override's faults.
  json serve_document(const std::string& path, json payload, const KeyPair& own,
                      const DocumentOverride& fault) {
    if (fault.edit) fault.edit(payload);
    if (fault.payload) payload = *fault.payload;
    const KeyPair* signer = &own;
    if (fault.signer == Signer::list) signer = &list_key;
    if (fault.signer == Signer::stranger) signer = &stranger;
    if (fault.key) signer = &*fault.key;
    std::string body = fault.raw ? *fault.raw : signed_envelope(payload, *signer);
    answer(path, std::move(body), fault.reply, fault.delay);
    return payload;
  }

  void answer(const std::string& path, std::string body, const std::optional<Reply>& custom,
              std::chrono::milliseconds delay) {
    Reply reply = custom.value_or(Reply{});
    if (reply.body.empty()) reply.body = std::move(body);
    reply.delay += delay;
    server.reply(path, std::move(reply));
    served.insert(path);
  }

  void publish(StorePlan plan) {
    const std::set<std::string> before = std::move(served);
    served.clear();
    list_payloads.clear();
    manifest_payloads.clear();
    packages.clear();
    list_key = plan.list_key;

    json apps = json::array();
    for (auto& tool : plan.tools) {
      if (!tool.key) {
        const auto known = tool_keys.find(tool.id);
        tool.key = known != tool_keys.end() ? known->second : KeyPair::generate();
      }
      tool_keys.insert_or_assign(tool.id, *tool.key);

      json artifacts = json::array();
      for (const auto& artifact : tool.artifacts) {
        const std::string filename = artifact.filename.value_or(default_filename(tool, artifact));
        std::string bytes = artifact.file ? read_whole_file(*artifact.file)
                                          : artifact.bytes.value_or("package " + filename + "\n");
        const std::string path = path_of(tool.id + "/" + filename);
        artifacts.push_back({
            {"platform", artifact.platform},
            {"architecture", artifact.architecture},
            {"filename", filename},
            {"sha256", artifact.sha256.value_or(sha256_hex(bytes))},
            {"size", artifact.size.value_or(bytes.size())},
            {"url", artifact.url.value_or(base + "/" + tool.id + "/" + filename)},
        });
        packages.insert_or_assign(path, bytes);
        answer(path, std::move(bytes), artifact.reply, std::chrono::milliseconds(0));
      }
      json manifest = {
          {"format_version", 1}, {"version", tool.version}, {"artifacts", std::move(artifacts)}};
      manifest_payloads.insert_or_assign(
          tool.id, serve_document(path_of(tool.id + "/manifest.json"), std::move(manifest),
                                  *tool.key, tool.manifest));

      json entry = {
          {"id", tool.id},
          {"name", tool.name},
          {"summary", tool.summary},
          {"package_prefix", tool.package_prefix},
          {"bundle_name", tool.bundle_name},
          {"manifest_url", base + "/" + tool.id + "/manifest.json"},
          {"public_key", tool.key->public_base64()},
          {"enabled", tool.enabled},
      };
      if (tool.details) {
        entry["info_url"] = base + "/" + tool.id + "/details.json";
        serve_document(path_of(tool.id + "/details.json"), *tool.details, list_key,
                       tool.details_document);
      }
      if (tool.edit_entry) tool.edit_entry(entry);
      apps.push_back(std::move(entry));
    }

    for (const auto& channel : plan.channels) {
      json list = {{"format_version", 1}, {"channel", channel}, {"apps", apps}};
      list_payloads.insert_or_assign(channel, serve_document(path_of("latest-" + channel + ".json"),
                                                             std::move(list), list_key, plan.list));
    }
    for (const auto& path : before) {
      if (!served.contains(path)) server.remove(path);
    }
  }
};

TestStore::TestStore(StorePlan plan) : impl_(std::make_unique<Impl>()) {
  impl_->base = impl_->server.url("/packages");
  impl_->publish(std::move(plan));
}

TestStore::~TestStore() = default;

void TestStore::publish(StorePlan plan) {
  impl_->publish(std::move(plan));
}

tolvane::StoreSettings TestStore::settings() const {
  return {impl_->base, impl_->list_key.public_base64(), impl_->server.root_pem()};
}

tolvane::StoreConfig TestStore::config(tolvane::FetcherOptions options) const {
  return tolvane::store_config(settings(), std::move(options));
}

const std::string& TestStore::base_url() const {
  return impl_->base;
}

std::string TestStore::list_url(std::string_view channel) const {
  return impl_->base + "/latest-" + std::string(channel) + ".json";
}

std::string TestStore::manifest_url(std::string_view id) const {
  return impl_->base + "/" + std::string(id) + "/manifest.json";
}

std::string TestStore::details_url(std::string_view id) const {
  return impl_->base + "/" + std::string(id) + "/details.json";
}

std::string TestStore::package_url(std::string_view id, std::string_view filename) const {
  return impl_->base + "/" + std::string(id) + "/" + std::string(filename);
}

const KeyPair& TestStore::list_key() const {
  return impl_->list_key;
}

const KeyPair& TestStore::tool_key(std::string_view id) const {
  const auto it = impl_->tool_keys.find(id);
  if (it == impl_->tool_keys.end()) throw std::out_of_range("no tool " + std::string(id));
  return it->second;
}

const nlohmann::json& TestStore::list_payload(std::string_view channel) const {
  const auto it = impl_->list_payloads.find(channel);
  if (it == impl_->list_payloads.end()) throw std::out_of_range("no channel");
  return it->second;
}

const nlohmann::json& TestStore::manifest_payload(std::string_view id) const {
  const auto it = impl_->manifest_payloads.find(id);
  if (it == impl_->manifest_payloads.end()) throw std::out_of_range("no tool");
  return it->second;
}

const std::string& TestStore::package_bytes(std::string_view id, std::string_view filename) const {
  const auto it =
      impl_->packages.find(impl_->path_of(std::string(id) + "/" + std::string(filename)));
  if (it == impl_->packages.end()) throw std::out_of_range("no package");
  return it->second;
}

HttpsTestServer& TestStore::server() {
  return impl_->server;
}

}  // namespace tolvane::testing
