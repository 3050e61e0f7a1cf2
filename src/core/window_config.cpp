#include "core/window_config.h"

namespace tolvane {

WindowConfig main_window_config() {
  return WindowConfig{.title = std::string(kProductName),
                      .width = 900,
                      .height = 660,
                      .min_width = 760,
                      .min_height = 560,
                      .entry = "index.html"};
}

}  // namespace tolvane
