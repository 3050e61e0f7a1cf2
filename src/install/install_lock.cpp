#include "install/install_lock.h"

#include <thread>

#include "install/phase_names.h"

namespace tolvane {

namespace {

// Polled rather than blocked on: flock has no deadline, and a blocked thread could not be
// given one.
constexpr std::chrono::milliseconds kPoll{50};

std::string span_text(std::chrono::milliseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (seconds >= 60 && seconds % 60 == 0) {
    const auto minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::string waiting_phase(std::string_view name) {
  return std::string(phase_name::waiting) + " for another install of " + std::string(name);
}

Result<FileLock> take_install_lock(const std::filesystem::path& file, std::string_view name,
                                   std::chrono::milliseconds limit,
                                   const std::function<void()>& on_wait) {
  auto lock = FileLock::open(file);
  if (!lock) return fail(lock.error());
  const auto give_up = std::chrono::steady_clock::now() + limit;
  bool waiting = false;
  for (;;) {
    auto taken = lock->try_lock();
    if (!taken) return fail(taken.error());
    if (*taken) return std::move(*lock);
    if (!waiting) {
      waiting = true;
      on_wait();
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      return fail("Gave up waiting for another install of " + std::string(name) + " after " +
                  span_text(limit) + ". Try again when it has finished. Nothing was changed.");
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace tolvane
