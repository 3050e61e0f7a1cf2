// The e2e app is the product's own entry, backend and page; only the build's store is the
// demo store made for this build folder. The link redirects every call of the no-argument
// store_config() (the deployment's store) here, so nothing else of the product is replaced.
#include "demo_deployment.h"
#include "trust/store_config.h"

// The linker's name for calls to tolvane::store_config() redirected by --wrap.
tolvane::StoreConfig demo_store_config() asm("__wrap__ZN7tolvane12store_configEv");

tolvane::StoreConfig demo_store_config() {
  return tolvane::store_config(tolvane::StoreSettings{tolvane::demo_deployment::kStoreUrl,
                                                      tolvane::demo_deployment::kListKey,
                                                      tolvane::demo_deployment::kRootPem});
}
