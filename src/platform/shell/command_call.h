#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvane {

// The answer to one command call. Complete it once, from any thread; an answer that is never
// given (a job that died without a result) reaches the page as an error instead of a promise
// that never settles.
class Reply {
 public:
  // Receives the answer: JSON text of the value, or the error sentence. It never throws: the
  // shell drops an answer nobody can receive any more (the page is gone).
  using Deliver = std::function<void(Result<std::string> answer)>;

  explicit Reply(Deliver deliver);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(const nlohmann::ordered_json& value);
  void resolve(const nlohmann::json& value);
  void reject(std::string text);
  bool done() const { return !deliver_; }

 private:
  void finish(Result<std::string> answer);
  Deliver deliver_;
};

// Sends an event to every window. Safe from any thread; never throws: the emitter drops an
// event it cannot deliver, so that no sender has to guard against it.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// Called on the thread that received the call. Answers false, leaving the reply alone, for a
// name it does not know. Call it through call_command, which answers both that and a throw.
using CommandHandler =
    std::function<bool(std::string_view command, const nlohmann::json& args, Reply& reply)>;

// Runs `body` on `reply`: an exception it throws answers the reply with the internal-failure
// sentence (a reply already answered stays as it was). The one place a command's throw is
// turned into an answer, on the receiving thread and in blocking jobs alike.
void answer_guarded(Reply& reply, const std::function<void(Reply&)>& body);

// One command through `handler`, guarded; a name it does not know is answered here.
void call_command(const CommandHandler& handler, std::string_view command,
                  const nlohmann::json& args, Reply& reply);

// The shell's own error texts, shared by every shell and by tolvane-cli.
std::string unknown_command_text(std::string_view command);
std::string argument_error_text(std::string_view command, std::string_view argument,
                                std::string_view expected);
std::string lost_answer_text();
std::string internal_failure_text(std::string_view what);

}  // namespace tolvane
