#include "trust/store_config.h"

#include "deployment.h"
#include "trust/embedded_roots.h"

namespace tolvane {

StoreSettings deployment_store_settings() {
  return {deployment::kStoreUrl, deployment::kListKey, std::string(extra_root_pem())};
}

std::string deployment_team_id() {
  return deployment::kTeamId;
}

StoreConfig store_config() {
  return store_config(deployment_store_settings());
}

StoreConfig store_config(const StoreSettings& settings, FetcherOptions options) {
  // Roots a caller put in the options stay trusted alongside the settings' own.
  if (!options.extra_roots_pem.empty()) options.extra_roots_pem += '\n';
  options.extra_roots_pem += settings.extra_roots_pem;
  return {settings.base_url, settings.list_key, std::make_unique<HttpsFetcher>(std::move(options))};
}

}  // namespace tolvane
