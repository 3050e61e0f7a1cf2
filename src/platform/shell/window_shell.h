#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/blocking_runtime.h"
#include "platform/result.h"
#include "platform/shell/command_call.h"

namespace tolvane {

// The one window of the application, as the shell creates it. Sizes are logical pixels.
struct WindowConfig {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // The page document, relative to the page folder's root.
  std::string entry;
};

// One page file compiled into the program, stored as a zlib stream.
struct PageFile {
  std::string_view path;  // from the page folder's root, e.g. "/index.html"
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // bytes once inflated
};
using PageFiles = std::span<const PageFile>;

struct ShellApp {
  WindowConfig window;
  std::string content_policy;
  PageFiles pages;
  // The stored look ("system", "light" or "dark"), handed to the page before its first paint.
  std::string theme = "system";
  // Builds the command handler once the shell's emitter and runtime exist, before the page
  // loads. Both outlive every call of the handler.
  std::function<CommandHandler(EventEmitter& events, BlockingRuntime& runtime)> make_handler;
};

// Opens the window and runs the event loop on the calling thread until the application quits.
// An error means the shell could not start (no display, no web view); nothing ran then.
// Defined by the window shell of the system (platform/gtk on the host, platform/cocoa on macOS).
[[nodiscard]] Result<void> run_window_shell(const ShellApp& app);

}  // namespace tolvane
