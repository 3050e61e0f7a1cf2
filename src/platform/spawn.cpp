#include "platform/spawn.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace tolvane {

SpawnFileActions::SpawnFileActions() {
  ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
}

SpawnFileActions::~SpawnFileActions() {
  if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
}

CleanSignalAttributes::CleanSignalAttributes() {
  if (::posix_spawnattr_init(&attr_) != 0) return;
  initialised_ = true;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ok_ = ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
        ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

CleanSignalAttributes::~CleanSignalAttributes() {
  if (initialised_) ::posix_spawnattr_destroy(&attr_);
}

int wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace tolvane
