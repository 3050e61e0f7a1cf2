// The e2e app is the product's own entry, backend and page; only the store and the pinned
// signing team are the demo's, made for this build folder.
#include <utility>

#include "core/app.h"
#include "core/app_pages.h"
#include "demo_deployment.h"
#include "trust/store_config.h"

int main() {
  tolvane::CommandContext context = tolvane::production_context();
  context.store = [] {
    return tolvane::store_config(tolvane::StoreSettings{tolvane::demo_deployment::kStoreUrl,
                                                        tolvane::demo_deployment::kListKey,
                                                        tolvane::demo_deployment::kRootPem});
  };
  context.team_id = tolvane::demo_deployment::kTeamId;
  tolvane::run_app(tolvane::app_page_files(), std::move(context));
}
