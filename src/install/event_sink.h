#pragma once

#include <string_view>

#include "install/install_result.h"

namespace tolvane {

// Where an install run reports its two events (the app's emitter, a test's recorder). A send
// never changes the run: a sink drops what it cannot deliver, and never throws.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send_phase(std::string_view id, std::string_view phase) noexcept = 0;
  virtual void send_result(const InstallResult& result) noexcept = 0;
};

}  // namespace tolvane
