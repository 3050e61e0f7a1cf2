#include "platform/window_shell.h"

#include <array>
#include <utility>

namespace tolvane {

const PageFile* find_page_file(PageFiles files, std::string_view path) {
  for (const PageFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::string_view mime_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr std::array<Kind, 10> kinds{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const Kind& kind : kinds) {
    if (name.size() > kind.extension.size() && name.ends_with(kind.extension)) return kind.mime;
  }
  return "application/octet-stream";
}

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
  if (!deliver) return;
  try {
    deliver(std::move(answer));
  } catch (...) {
    // The page is gone or the channel closed; an answer nobody can receive is dropped.
  }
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

}  // namespace tolvane
