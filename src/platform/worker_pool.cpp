#include "platform/worker_pool.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvane {

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

WorkerPool::WorkerPool() : state_(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() = default;

void WorkerPool::spawn_blocking(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  try {
    std::thread([state = state_, job = std::move(job)]() mutable {
      try {
        job();
      } catch (...) {
        // A job that throws dropped its reply, which answers the page with an error by itself.
      }
      job = nullptr;  // release what the job holds before it counts as done
      std::lock_guard lock(state->mutex);
      if (--state->running == 0) state->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the job, and the reply it holds, are dropped, which answers the
    // page with an error.
    std::lock_guard lock(state_->mutex);
    if (--state_->running == 0) state_->idle.notify_all();
  }
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

}  // namespace tolvane
