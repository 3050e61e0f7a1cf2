#pragma once

// The page bridge, the same on every system. A native shell (platform/gtk, platform/cocoa) is
// plumbing over these calls:
//
//   serving    every request for the app's scheme -> serve_page; send its status, type,
//              headers and body as they are.
//   script     install bridge_script(app) at document start in the top frame of the app's pages,
//              and a script message handler with reply named kBridgeHandler.
//   commands   each message posted to that handler -> dispatch_bridge_message with a Reply
//              whose delivery hands reply_envelope(answer) back to the page's promise, on the
//              window's thread.
//   events     EventEmitter::emit -> evaluate event_script(...) in the view, on the window's
//              thread, while it shows an app address; otherwise drop it.
//   navigation allow a navigation only when navigation_allowed(...) says so.
//
// Nothing here touches a toolkit or a thread; every function may be called from any thread.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/shell/window_shell.h"

namespace tolvane {

// The app's own pages live at tolvane://app/<path>; nothing else is the app.
inline constexpr std::string_view kAppScheme = "tolvane";
inline constexpr std::string_view kAppOrigin = "tolvane://app/";

bool is_app_address(std::string_view uri);
// The address the window opens first: the app's entry document.
std::string entry_address(const WindowConfig& window);

// --- Serving the page files ---

const PageFile* find_page_file(PageFiles files, std::string_view path);
// The inflated bytes, or an error when the stored stream is damaged or of the wrong size.
[[nodiscard]] Result<std::string> inflate_page_file(const PageFile& file);
std::string_view mime_type_for(std::string_view path);

struct PageResponse {
  int status = 404;
  std::string mime;
  // Sent with the response as they are, Content-Type among them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer to one request of the app's scheme. `path` is the request's path ("/app.js";
// empty or "/" asks for the entry document). 200 with the file, 404 for anything that is not
// one of the page's files at an app address, 500 for a damaged file; every answer carries the
// app's content policy and nosniff.
PageResponse serve_page(const ShellApp& app, std::string_view uri, std::string_view path);

// --- The bridge ---

// The name of the script message handler the page posts commands to.
inline constexpr std::string_view kBridgeHandler = "tolvane";

// Defines window.tolvane (invoke, listen, theme) before any page script runs. `theme` is the
// app's stored look, so the page paints in it at once; a value other than "system", "light"
// or "dark" is handed over as "system".
std::string bridge_script(const ShellApp& app);

// Handles one message posted to the bridge: `message` is its text (nothing when the page
// posted something else), `from_app_page` whether the posting view shows an app address.
// Refuses a foreign page or an unreadable message, else calls the command; every outcome
// answers `reply`.
void dispatch_bridge_message(const CommandHandler& handler, bool from_app_page,
                             std::optional<std::string_view> message, Reply reply);

// The text the page's promise receives for an answer: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}.
std::string reply_envelope(const Result<std::string>& answer);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

// --- Navigation ---

enum class Navigation { in_place, new_window };

// The page never leaves the app's own files and never opens windows; links go through the
// open_link command.
bool navigation_allowed(Navigation kind, std::string_view uri);

}  // namespace tolvane
