#pragma once

#include <functional>
#include <memory>

#include "platform/blocking_runtime.h"

namespace tolvane {

// Blocking jobs, each on a thread of its own so that a slow download never holds up a state
// read. Finished threads are joined as new jobs start; the destructor detaches any that
// still run, so quitting the application never waits for a job, and a job's reply after the
// window is gone is dropped by the shell.
class ThreadPerJob final : public BlockingRuntime {
 public:
  ThreadPerJob();
  ~ThreadPerJob() override;
  void spawn_blocking(std::function<void()> job) override;
  // Blocks until every job started here has ended and its thread has exited, thread-local
  // clean-up included (tolvane-cli, tests).
  void wait_idle();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tolvane
