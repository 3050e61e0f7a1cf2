#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "install/event_sink.h"
#include "platform/shell/command_call.h"

namespace tolvane {

// The install run's events as the page receives them, sent to every window (or printed by
// tolvane-cli); the emitter drops what it cannot deliver.
class EmitterSink final : public EventSink {
 public:
  explicit EmitterSink(EventEmitter& events) : events_(events) {}
  void send_phase(std::string_view id, std::string_view phase) noexcept override {
    nlohmann::ordered_json payload;
    payload["id"] = id;
    payload["phase"] = phase;
    events_.emit("install-phase", payload);
  }
  void send_result(const InstallResult& result) noexcept override {
    events_.emit("install-result", to_json(result));
  }

 private:
  EventEmitter& events_;
};

}  // namespace tolvane
