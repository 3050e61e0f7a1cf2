#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/app.h"
#include "core/app_pages.h"
#include "core/identity.h"

namespace tolvane {

// The whole program: no options, no environment but HOME (read by the commands).
int run() {
  Result<void> ran = run_window_shell(make_shell_app(app_page_files(), production_context()));
  if (!ran) {
    std::cerr << "error while running " << kProductName << ": " << ran.error() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace tolvane

int main() {
  const int status = tolvane::run();
  std::fflush(nullptr);
  // Worker jobs may still be running; quitting does not wait for them or run the static
  // destructors they might still use.
  std::quick_exit(status);
}
