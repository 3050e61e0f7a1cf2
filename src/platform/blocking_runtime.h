#pragma once

#include <functional>

namespace tolvane {

// Runs blocking work off the window's thread. A job must not throw: the command bridge answers
// a command's throw inside the job (answer_guarded), and a job that is dropped answers through
// its reply's destructor.
class BlockingRuntime {
 public:
  virtual ~BlockingRuntime() = default;
  virtual void spawn_blocking(std::function<void()> job) = 0;
};

}  // namespace tolvane
