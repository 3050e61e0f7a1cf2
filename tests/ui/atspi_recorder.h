// What a screen reader hears from the page: the events the web view sends on the session's
// accessibility bus (AT-SPI), recorded by the WebKit probe. Listening is announced to the bus's
// registry as a screen reader does, so the web process sends its events at all.
#pragma once

#include <gio/gio.h>

#include <nlohmann/json.hpp>
#include <string>

class AtspiRecorder {
 public:
  AtspiRecorder() = default;
  AtspiRecorder(const AtspiRecorder&) = delete;
  AtspiRecorder& operator=(const AtspiRecorder&) = delete;
  ~AtspiRecorder();

  // Connects to the accessibility bus of the session bus and starts recording. Answers an empty
  // text, or why there is nothing to listen to.
  std::string start();

  // Forgets what was recorded so far.
  void clear() { events_ = nlohmann::json::array(); }

  // The events recorded since the last clear, as a JSON array, oldest first:
  //   {"event":"focus", "name", "description", "haspopup"} when an object takes focus;
  //   {"event":"expanded", "name", "expanded": true or false} when an object opens or closes
  //     what it controls;
  //   {"event":"added", "parent", "text"} when an object is added under the element with the
  //     id `parent` (a live region, say), with the text it holds.
  // Other events are not recorded. Each object is read when its event arrives.
  std::string json() const;

 private:
  static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* member, GVariant* parameters,
                        gpointer self);

  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  nlohmann::json events_ = nlohmann::json::array();
};
