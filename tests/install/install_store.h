#pragma once

// A small signed package store on an in-process HTTPS server: the tool list, one release
// manifest per tool (each signed with its own key) and the packages, for install runs.

#include <sodium.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "https_test_server.h"
#include "install/download.h"
#include "standin_formats.h"
#include "trust/base64.h"
#include "trust/canonical_json.h"
#include "trust/store_config.h"

namespace tolvane::testing {

struct StoreTool {
  std::string id = "ambrel";
  std::string name = "Ambrel";
  std::string bundle_name = "Ambrel.app";
  std::string version = "1.0.0";
  std::string package;  // the image's bytes
  bool enabled = true;
};

class InstallStore {
 public:
  InstallStore() {
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium did not start";
    list_keys_ = make_keys();
  }

  HttpsTestServer& server() { return server_; }

  // Publishes the list and every tool's manifest and package; a new call replaces them.
  void publish(const std::vector<StoreTool>& tools) {
    nlohmann::json apps = nlohmann::json::array();
    for (const auto& tool : tools) {
      auto& keys = tool_keys_[tool.id];
      if (keys.empty()) keys = make_keys();
      const std::string manifest_path = "/packages/" + tool.id + "/release.json";
      apps.push_back({{"id", tool.id},
                      {"name", tool.name},
                      {"summary", tool.name + " for tests"},
                      {"package_prefix", tool.id},
                      {"bundle_name", tool.bundle_name},
                      {"manifest_url", server_.url(manifest_path)},
                      {"public_key", public_key(keys)},
                      {"enabled", tool.enabled}});
      const nlohmann::json manifest = {{"format_version", 1},
                                       {"version", tool.version},
                                       {"artifacts",
                                        {{{"platform", "macos"},
                                          {"architecture", "x86_64"},
                                          {"filename", file_name(tool)},
                                          {"sha256", standin::sha256_hex(tool.package)},
                                          {"size", tool.package.size()},
                                          {"url", server_.url(package_path(tool))}}}}};
      server_.serve(manifest_path, sign(manifest, keys));
      server_.serve(package_path(tool), tool.package);
    }
    const nlohmann::json list = {{"format_version", 1}, {"channel", "stable"}, {"apps", apps}};
    server_.serve("/packages/latest-stable.json", sign(list, list_keys_));
  }

  static std::string file_name(const StoreTool& tool) {
    return tool.id + "-" + tool.version + "-macOS-x64.dmg";
  }
  static std::string package_path(const StoreTool& tool) {
    return "/packages/" + tool.id + "/" + file_name(tool);
  }

  StoreSettings settings() const {
    return {server_.url("/packages"), public_key(list_keys_), server_.root_pem()};
  }
  StoreFactory factory() const {
    return [settings = settings()] { return store_config(settings); };
  }

 private:
  using Keys = std::vector<unsigned char>;  // public key then secret key

  static Keys make_keys() {
    Keys keys(crypto_sign_PUBLICKEYBYTES + crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(keys.data(), keys.data() + crypto_sign_PUBLICKEYBYTES);
    return keys;
  }
  static std::string public_key(const Keys& keys) {
    return encode_base64({keys.data(), crypto_sign_PUBLICKEYBYTES});
  }
  static std::string sign(const nlohmann::json& payload, const Keys& keys) {
    const std::string bytes = canonical_json(payload);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         keys.data() + crypto_sign_PUBLICKEYBYTES);
    return nlohmann::json({{"payload", payload}, {"signature", encode_base64(signature)}}).dump();
  }

  HttpsTestServer server_;
  Keys list_keys_;
  std::map<std::string, Keys> tool_keys_;
};

}  // namespace tolvane::testing
