#include "platform/shell/protocol.h"

#include <array>
#include <utility>

namespace tolvane {
namespace {

// Defined on window by bridge_script(app).
constexpr std::string_view kEventFunction = "__tolvane_emit";

std::string script_json(const nlohmann::ordered_json& value) {
  // ASCII only: the text is spliced into a script, where U+2028 and U+2029 once ended lines.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool is_app_address(std::string_view uri) {
  return uri.starts_with(kAppOrigin);
}

std::string entry_address(const WindowConfig& window) {
  return std::string(kAppOrigin) + window.entry;
}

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

PageResponse serve_page(const ShellApp& app, std::string_view uri, std::string_view path) {
  const std::string file_path =
      path.empty() || path == "/" ? "/" + app.window.entry : std::string(path);
  PageResponse response{.status = 404, .mime = "text/plain", .headers = {}, .body = "Not found"};
  if (is_app_address(uri)) {
    if (const PageFile* file = find_page_file(app.pages, file_path)) {
      Result<std::string> bytes = inflate_page_file(*file);
      if (bytes) {
        response.status = 200;
        response.body = std::move(*bytes);
        response.mime = std::string(mime_type_for(file_path));
      } else {
        response.status = 500;
        response.body = std::move(bytes.error());
      }
    }
  }
  response.headers = {{"Content-Security-Policy", app.content_policy},
                      {"Content-Type", response.mime},
                      {"X-Content-Type-Options", "nosniff"}};
  return response;
}

void dispatch_bridge_message(const CommandHandler& handler, bool from_app_page,
                             std::optional<std::string_view> message, Reply reply) {
  // Only the app's own page may call commands; navigation elsewhere is refused anyway.
  if (!from_app_page) {
    reply.reject("Commands are accepted only from the app's own page.");
    return;
  }
  nlohmann::json call;
  if (message) call = nlohmann::json::parse(*message, nullptr, false);
  if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
    reply.reject("The bridge message could not be read.");
    return;
  }
  const std::string command = call["command"].get<std::string>();
  const nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();
  call_command(handler, command, args, reply);
}

std::string reply_envelope(const Result<std::string>& answer) {
  if (answer) return "{\"ok\":true,\"value\":" + *answer + "}";
  nlohmann::ordered_json error;
  error["ok"] = false;
  error["error"] = answer.error();
  return script_json(error);
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  return "window." + std::string(kEventFunction) + "(" +
         script_json(nlohmann::ordered_json(event)) + "," + script_json(payload) + ");";
}

bool navigation_allowed(Navigation kind, std::string_view uri) {
  return kind == Navigation::in_place && is_app_address(uri);
}

}  // namespace tolvane
