#pragma once

#include <string_view>

#include "install/install_result.h"

namespace tolvane {

// The install run's two events. Delivery failures are the sink's to swallow: a send never
// changes the run.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send_phase(std::string_view id, std::string_view phase) = 0;
  virtual void send_result(const InstallResult& result) = 0;
};

}  // namespace tolvane
