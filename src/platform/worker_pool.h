#pragma once

#include <functional>
#include <memory>

#include "platform/window_shell.h"

namespace tolvane {

// Blocking jobs, each on a thread of its own so that a slow download never holds up a state
// read. Threads are detached: quitting the application never waits for a job, and a job's
// reply after the window is gone is dropped by the shell.
class WorkerPool final : public BlockingRuntime {
 public:
  WorkerPool();
  ~WorkerPool() override;
  void spawn_blocking(std::function<void()> job) override;
  // Blocks until no job of this pool is running (tolvane-cli, tests).
  void wait_idle();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tolvane
