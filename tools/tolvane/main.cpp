#include <cstdio>
#include <cstdlib>

#include "core/app.h"
#include "core/app_pages.h"

namespace tolvane {

// The whole program: no options, no environment but HOME (read by the commands).
int run() {
  return run_app(make_shell_app(app_page_files(), production_context()));
}

}  // namespace tolvane

int main() {
  const int status = tolvane::run();
  std::fflush(nullptr);
  // Worker jobs may still be running; quitting does not wait for them or run the static
  // destructors they might still use.
  std::quick_exit(status);
}
