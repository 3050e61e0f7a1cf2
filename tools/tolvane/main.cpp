// The app: no options, no environment but HOME (read by the commands).
#include "core/app.h"
#include "core/app_pages.h"

int main() {
  tolvane::run_app(tolvane::app_page_files(), tolvane::production_context());
}
