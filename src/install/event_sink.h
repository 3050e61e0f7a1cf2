#pragma once

#include <string_view>

#include "install/install_result.h"

namespace tolvane {

// Where an install run reports its two events (the app's emitter, a test's recorder). A send
// that fails, by throwing included, never changes the run: the run ignores it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send_phase(std::string_view id, std::string_view phase) = 0;
  virtual void send_result(const InstallResult& result) = 0;
};

}  // namespace tolvane
