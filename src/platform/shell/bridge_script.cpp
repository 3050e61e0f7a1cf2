#include "platform/shell/protocol.h"

namespace tolvane {
namespace {

// The stored look goes into the script as one of these fixed literals, never as the stored
// text itself, so nothing read from the settings file can change what the script does.
std::string_view theme_literal(std::string_view theme) {
  if (theme == "light") return R"("light")";
  if (theme == "dark") return R"("dark")";
  return R"("system")";
}

}  // namespace

std::string bridge_script(const ShellApp& app) {
  // The handler is captured before any page script runs, so the page cannot swap it; the
  // answer travels as JSON text and is unwrapped here into a value or a rejected string.
  // The handler's name is kBridgeHandler; the event function is the one event_script calls.
  static constexpr std::string_view head = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tolvane;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({command: String(command), args: args === undefined ? {} : args});
    } catch (error) {
      return Promise.reject(String(error && error.message || error));
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    }, (error) => {
      throw String(error && error.message || error);
    });
  };
  const listen = (event, callback) => {
    if (typeof callback !== 'function') throw new TypeError('listen needs a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return () => { listeners.get(name).delete(callback); };
  };
  const emit = (event, payload) => {
    const callbacks = listeners.get(event);
    if (!callbacks) return;
    for (const callback of [...callbacks]) {
      try { callback(payload); } catch (error) { console.error(error); }
    }
  };
  const theme = )JS";
  static constexpr std::string_view tail = R"JS(;
  Object.defineProperty(window, 'tolvane',
      {value: Object.freeze({invoke, listen, theme}), enumerable: true});
  Object.defineProperty(window, '__tolvane_emit', {value: emit});
})();
)JS";
  std::string script(head);
  script += theme_literal(app.theme);
  script += tail;
  return script;
}

}  // namespace tolvane
