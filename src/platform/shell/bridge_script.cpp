#include "platform/shell/protocol.h"

namespace tolvane {

std::string_view bridge_script() {
  // The handler is captured before any page script runs, so the page cannot swap it; the
  // answer travels as JSON text and is unwrapped here into a value or a rejected string.
  // The handler's name is kBridgeHandler; the event function is the one event_script calls.
  static constexpr std::string_view script = R"JS((() => {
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
  Object.defineProperty(window, 'tolvane',
      {value: Object.freeze({invoke, listen}), enumerable: true});
  Object.defineProperty(window, '__tolvane_emit', {value: emit});
})();
)JS";
  return script;
}

}  // namespace tolvane
