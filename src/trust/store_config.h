#pragma once

#include <functional>
#include <memory>
#include <string>

#include "trust/fetcher.h"

namespace tolvane {

struct StoreConfig {
  std::string base_url;
  std::string list_key;
  std::unique_ptr<Fetcher> fetcher;
};

// What a build or a one-off run (tolvane-cli's options, tests) says about the store.
struct StoreSettings {
  std::string base_url;
  std::string list_key;
  std::string extra_roots_pem;
};

// The build's deployment settings: base address, list key and extra root.
StoreSettings deployment_store_settings();

// The build's pinned signing team: the Apple team identifier every installed app must be
// signed by, or empty when any developer will do.
std::string deployment_team_id();

// The fixed store configuration of the build. Cannot fail.
StoreConfig store_config();
StoreConfig store_config(const StoreSettings& settings, FetcherOptions options = {});

// Commands build a fresh configuration per call; tests and tolvane-cli pass their own.
using StoreFactory = std::function<StoreConfig()>;

}  // namespace tolvane
