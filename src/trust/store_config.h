#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "trust/fetcher.h"

namespace tolvane {

struct StoreConfig {
  std::string base_url;
  std::string list_key;
  std::unique_ptr<Fetcher> fetcher;
  // The key that will sign the list next; empty when no change of key is under way.
  std::string next_list_key = {};
};

// What a build or a one-off run (tolvane-cli's options, tests) says about the store.
struct StoreSettings {
  std::string base_url;
  std::string list_key;
  std::string extra_roots_pem;
  // While the publisher changes the list key, documents signed with this one are accepted too.
  std::string next_list_key = {};
};

// The build's deployment settings: base address, list key, extra root and next list key.
StoreSettings deployment_store_settings();

// The build's pinned signing team: the Apple team identifier every installed app must be
// signed by, or empty when any developer will do.
std::string deployment_team_id();

// The fixed store configuration of the build. Cannot fail.
StoreConfig store_config();
StoreConfig store_config(const StoreSettings& settings, FetcherOptions options = {});

// Verifies a document signed with the list key (the tool list, a tool's details), or with the
// next list key when the configuration has one; a document neither key signed fails with the
// list key's sentence.
[[nodiscard]] Result<nlohmann::json> verify_with_list_key(const StoreConfig& config,
                                                          std::string_view document);

// Commands build a fresh configuration per call; tests and tolvane-cli pass their own.
using StoreFactory = std::function<StoreConfig()>;

}  // namespace tolvane
