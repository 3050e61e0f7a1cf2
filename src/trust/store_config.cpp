#include "trust/store_config.h"

#include "deployment.h"
#include "trust/embedded_roots.h"
#include "trust/signed_document.h"

namespace tolvane {

StoreSettings deployment_store_settings() {
  return {deployment::kStoreUrl, deployment::kListKey, std::string(extra_root_pem()),
          deployment::kNextListKey};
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
  return {settings.base_url, settings.list_key, std::make_unique<HttpsFetcher>(std::move(options)),
          settings.next_list_key};
}

Result<nlohmann::json> verify_with_list_key(const StoreConfig& config, std::string_view document) {
  auto payload = verify_signed_document(document, config.list_key);
  if (payload || config.next_list_key.empty()) return payload;
  if (auto next = verify_signed_document(document, config.next_list_key)) return next;
  return payload;
}

}  // namespace tolvane
