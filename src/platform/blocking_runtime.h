#pragma once

#include <functional>

namespace tolvane {

// Runs blocking work off the window's thread. A job that throws is dropped.
class BlockingRuntime {
 public:
  virtual ~BlockingRuntime() = default;
  virtual void spawn_blocking(std::function<void()> job) = 0;
};

}  // namespace tolvane
