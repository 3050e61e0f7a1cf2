// The app: no options, no environment but HOME (read by the commands).
#include "core/app.h"
#include "core/app_pages.h"
#include "platform/open_file_limit.h"
#include "trust/fetcher.h"

int main() {
  tolvane::raise_open_file_limit();
  tolvane::prepare_network_for_process();
  tolvane::run_app(tolvane::app_page_files(), tolvane::production_context());
}
