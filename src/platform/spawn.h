#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace tolvane {

// Owner of posix_spawn file actions.
class SpawnFileActions {
 public:
  SpawnFileActions();
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions();
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Spawn attributes that give the child default signal handling and no blocked signals:
// without them a tool inherits what the program ignores (SIGPIPE) or a worker thread blocks.
class CleanSignalAttributes {
 public:
  CleanSignalAttributes();
  CleanSignalAttributes(const CleanSignalAttributes&) = delete;
  CleanSignalAttributes& operator=(const CleanSignalAttributes&) = delete;
  ~CleanSignalAttributes();
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool initialised_ = false;
  bool ok_ = false;
};

// Waits for the child, retrying interrupted waits; the wait status, or -1.
int wait_for_child(pid_t pid);

}  // namespace tolvane
