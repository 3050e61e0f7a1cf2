#include "platform/shell/command_call.h"

#include <exception>
#include <utility>

namespace tolvane {

Reply::Reply(Deliver deliver) : deliver_(std::move(deliver)) {}

Reply::Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (deliver_) finish(fail(lost_answer_text()));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (deliver_) finish(fail(lost_answer_text()));
}

void Reply::resolve(const nlohmann::ordered_json& value) {
  finish(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::resolve(const nlohmann::json& value) {
  finish(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::reject(std::string text) {
  finish(fail(std::move(text)));
}

void Reply::finish(Result<std::string> answer) {
  Deliver deliver = std::exchange(deliver_, nullptr);
  if (deliver) deliver(std::move(answer));
}

std::string unknown_command_text(std::string_view command) {
  return "There is no command named \"" + std::string(command) + "\".";
}

std::string argument_error_text(std::string_view command, std::string_view argument,
                                std::string_view expected) {
  return "The command " + std::string(command) + " needs the argument " + std::string(argument) +
         " as " + std::string(expected) + ".";
}

std::string lost_answer_text() {
  return "The command stopped without an answer.";
}

std::string internal_failure_text(std::string_view what) {
  return "The command stopped because of an internal failure: " + std::string(what) + ".";
}

void answer_guarded(Reply& reply, const std::function<void(Reply&)>& body) {
  try {
    body(reply);
  } catch (const std::exception& error) {
    reply.reject(internal_failure_text(error.what()));
  } catch (...) {
    reply.reject(lost_answer_text());
  }
}

void call_command(const CommandHandler& handler, std::string_view command,
                  const nlohmann::json& args, Reply& reply) {
  answer_guarded(reply, [&](Reply& r) {
    if (!handler(command, args, r)) r.reject(unknown_command_text(command));
  });
}

}  // namespace tolvane
