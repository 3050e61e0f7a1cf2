#include "atspi_recorder.h"

#include <string_view>

namespace {

constexpr gint kCallTimeoutMs = 2000;

// One accessible object on the bus: its sender and path.
struct Object {
  GDBusConnection* bus;
  std::string sender;
  std::string path;

  GVariant* call(const char* interface, const char* method, GVariant* args,
                 const char* reply_type) const {
    return g_dbus_connection_call_sync(bus, sender.c_str(), path.c_str(), interface, method, args,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                       kCallTimeoutMs, nullptr, nullptr);
  }

  std::string property(const char* name) const {
    GVariant* reply = call("org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", name), "(v)");
    if (reply == nullptr) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(value, nullptr)
                           : std::string();
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  std::string attribute(const char* name) const {
    GVariant* reply = call("org.a11y.atspi.Accessible", "GetAttributes", nullptr, "(a{ss})");
    if (reply == nullptr) return {};
    GVariant* map = g_variant_get_child_value(reply, 0);
    const char* value = nullptr;
    std::string text;
    if (g_variant_lookup(map, name, "&s", &value)) text = value;
    g_variant_unref(map);
    g_variant_unref(reply);
    return text;
  }

  // The role by its AT-SPI name (AtspiRole), for the roles the page's controls may take.
  std::string role() const {
    GVariant* reply = call("org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
    if (reply == nullptr) return {};
    guint32 role = 0;
    g_variant_get(reply, "(u)", &role);
    g_variant_unref(reply);
    switch (role) {
      case 7:
        return "check box";
      case 11:
        return "combo box";
      case 43:
        return "push button";
      case 62:
        return "toggle button";
      default:
        return std::to_string(role);
    }
  }

  std::string text() const {
    GVariant* reply = call("org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)");
    if (reply == nullptr) return {};
    const char* value = nullptr;
    g_variant_get(reply, "(&s)", &value);
    std::string out = value;
    g_variant_unref(reply);
    return out;
  }
};

}  // namespace

AtspiRecorder::~AtspiRecorder() {
  if (bus_ == nullptr) return;
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

std::string AtspiRecorder::start() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    std::string why = std::string("no session bus: ") + error->message;
    g_error_free(error);
    return why;
  }
  // A screen reader switches accessibility on for the session; the toolkit reads this.
  GVariant* set = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (set != nullptr) g_variant_unref(set);
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(session);
  if (reply == nullptr) {
    std::string why = std::string("no accessibility bus: ") + error->message;
    g_error_free(error);
    return why;
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_variant_unref(reply);
  if (bus_ == nullptr) {
    std::string why = std::string("cannot join the accessibility bus: ") + error->message;
    g_error_free(error);
    return why;
  }
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.a11y.atspi.Event.Object", nullptr, nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  GVariant* registered = g_dbus_connection_call_sync(
      bus_, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
      "RegisterEvent", g_variant_new("(s@ass)", "object:", g_variant_new_strv(nullptr, 0), ""),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (registered == nullptr) {
    std::string why = std::string("the registry refused the listener: ") + error->message;
    g_error_free(error);
    return why;
  }
  g_variant_unref(registered);
  return {};
}

void AtspiRecorder::on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                              const gchar*, const gchar* member, GVariant* parameters,
                              gpointer self) {
  auto* recorder = static_cast<AtspiRecorder*>(self);
  // (s detail, i detail1, i detail2, v data, …); what follows the data differs between senders.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
      g_variant_n_children(parameters) < 4) {
    return;
  }
  GVariant* detail_value = g_variant_get_child_value(parameters, 0);
  GVariant* detail1_value = g_variant_get_child_value(parameters, 1);
  GVariant* data_value = g_variant_get_child_value(parameters, 3);
  const std::string detail = g_variant_is_of_type(detail_value, G_VARIANT_TYPE_STRING)
                                 ? g_variant_get_string(detail_value, nullptr)
                                 : "";
  const gint detail1 = g_variant_is_of_type(detail1_value, G_VARIANT_TYPE_INT32)
                           ? g_variant_get_int32(detail1_value)
                           : 0;
  GVariant* data = g_variant_is_of_type(data_value, G_VARIANT_TYPE_VARIANT)
                       ? g_variant_get_variant(data_value)
                       : g_variant_ref(data_value);
  const Object source{connection, sender, path};
  const std::string_view kind = member;
  if (kind == "StateChanged" && detail == "focused" && detail1 == 1) {
    recorder->events_.push_back({{"event", "focus"},
                                 {"name", source.property("Name")},
                                 {"role", source.role()},
                                 {"description", source.property("Description")},
                                 {"haspopup", source.attribute("haspopup")}});
  } else if (kind == "StateChanged" && detail == "expanded") {
    recorder->events_.push_back(
        {{"event", "expanded"}, {"name", source.property("Name")}, {"expanded", detail1 != 0}});
  } else if (kind == "ChildrenChanged" && detail == "add" &&
             g_variant_is_of_type(data, G_VARIANT_TYPE("(so)"))) {
    const char* child_sender = nullptr;
    const char* child_path = nullptr;
    g_variant_get(data, "(&s&o)", &child_sender, &child_path);
    const Object child{connection, child_sender, child_path};
    recorder->events_.push_back(
        {{"event", "added"}, {"parent", source.attribute("id")}, {"text", child.text()}});
  }
  g_variant_unref(data);
  g_variant_unref(data_value);
  g_variant_unref(detail1_value);
  g_variant_unref(detail_value);
}

std::string AtspiRecorder::json() const {
  return events_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
