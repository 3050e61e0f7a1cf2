#pragma once

// What posix_spawn takes, made from strings, for tests that start programs.

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

namespace tolvane::testing {

// A null-terminated array of C strings (an argv or an environment) that owns its text.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> text) : text_(std::move(text)) {
    for (std::string& s : text_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

// Spawn attributes that start a child as a shell would: SIGPIPE at its default, whatever the
// test process ignores, so that a closed pipe affects the child as it would from a terminal.
class ShellSignals {
 public:
  ShellSignals() {
    posix_spawnattr_init(&attributes_);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &pipe_signal);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  ~ShellSignals() { posix_spawnattr_destroy(&attributes_); }
  ShellSignals(const ShellSignals&) = delete;
  ShellSignals& operator=(const ShellSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace tolvane::testing
