#include "platform/thread_per_job.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {

struct ThreadPerJob::State {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> finished;

  // Takes the threads whose jobs have ended, to be joined outside the lock.
  std::vector<std::thread> take_finished() {
    std::vector<std::thread> out;
    for (const auto id : finished) {
      if (auto it = threads.find(id); it != threads.end()) {
        out.push_back(std::move(it->second));
        threads.erase(it);
      }
    }
    finished.clear();
    return out;
  }
};

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace

ThreadPerJob::ThreadPerJob() : state_(std::make_shared<State>()) {}

ThreadPerJob::~ThreadPerJob() {
  std::lock_guard lock(state_->mutex);
  for (auto& [id, thread] : state_->threads) thread.detach();
  state_->threads.clear();
}

void ThreadPerJob::spawn_blocking(std::function<void()> job) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(state_->mutex);
    done = state_->take_finished();
    ++state_->running;
  }
  join_all(done);
  // The new thread waits for this lock before it can finish, so its handle is always filed
  // before its id is.
  std::lock_guard lock(state_->mutex);
  try {
    std::thread thread([state = state_, job = std::move(job)]() mutable {
      job();
      job = nullptr;  // release what the job holds before it counts as done
      std::lock_guard done_lock(state->mutex);
      state->finished.push_back(std::this_thread::get_id());
      if (--state->running == 0) state->idle.notify_all();
    });
    const auto id = thread.get_id();
    state_->threads.emplace(id, std::move(thread));
  } catch (const std::system_error&) {
    // No thread to be had: the job, and the reply it holds, are dropped, which answers the
    // page with an error.
    if (--state_->running == 0) state_->idle.notify_all();
  }
}

void ThreadPerJob::wait_idle() {
  std::vector<std::thread> done;
  {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->running == 0; });
    done = state_->take_finished();
  }
  join_all(done);
}

}  // namespace tolvane
