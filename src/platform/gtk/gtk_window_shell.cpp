// The window shell on the development host: one GtkWindow holding one WebKitWebView that
// shows the embedded page from the app's own address scheme. Plumbing only: what is served,
// said and allowed is decided by the portable shell protocol.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/shell/look.h"
#include "platform/shell/protocol.h"
#include "platform/shell/window_shell.h"
#include "platform/thread_per_job.h"

namespace tolvane {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

bool is_app_uri(const char* uri) {
  return uri != nullptr && is_app_address(uri);
}

// What the callbacks share. Replies and events from worker threads keep it alive through
// their idle callbacks; once the loop has ended the view is gone and they do nothing.
struct Shell : std::enable_shared_from_this<Shell> {
  const ShellApp* app = nullptr;
  GMainLoop* loop = nullptr;
  GWeakRef view;  // WebKitWebView
  CommandHandler handler;

  Shell() { g_weak_ref_init(&view, nullptr); }
  ~Shell() { g_weak_ref_clear(&view); }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // A live view that still shows the app's own page, or null.
  GOwned<WebKitWebView> app_view() {
    GOwned<WebKitWebView> live(static_cast<WebKitWebView*>(g_weak_ref_get(&view)));
    if (live && !is_app_uri(webkit_web_view_get_uri(live.get()))) live.reset();
    return live;
  }
};

// Runs `work` on the main thread, whichever thread asks.
template <class Work>
void on_main_thread(Work work) {
  auto* task = new Work(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<Work*>(data); });
}

class GtkEmitter final : public EventEmitter {
 public:
  explicit GtkEmitter(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::string script = event_script(event, payload);
    on_main_thread([shell = shell_, script = std::move(script)] {
      auto live = shell.lock();
      if (!live) return;
      GOwned<WebKitWebView> view = live->app_view();
      if (!view) return;  // no page to tell: the event is dropped
      webkit_web_view_evaluate_javascript(view.get(), script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

 private:
  std::weak_ptr<Shell> shell_;
};

// The script message reply, released on the main thread whatever happens.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

Reply make_reply(WebKitScriptMessageReply* reply, JSCValue* value) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  return Reply([pending](Result<std::string> answer) mutable {
    std::string envelope = reply_envelope(answer);
    on_main_thread([pending = std::move(pending), envelope = std::move(envelope)] {
      GOwned<JSCValue> text(jsc_value_new_string(pending->context, envelope.c_str()));
      webkit_script_message_reply_return_value(pending->reply, text.get());
    });
  });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    GChars chars(jsc_value_to_string(value));
    text = chars.get();
  }
  dispatch_bridge_message(shell->handler, static_cast<bool>(shell->app_view()), text,
                          make_reply(reply, value));
  return TRUE;
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<const Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  PageResponse page =
      serve_page(*shell->app, uri != nullptr ? uri : "", path != nullptr ? path : "");

  const gsize length = page.body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(page.body.data(), length), length);
  GOwned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GOwned<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), page.mime.c_str());
  // The headers replace the response's own, so the type is among them as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, header] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), header.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  Navigation kind = Navigation::in_place;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      kind = Navigation::new_window;
      break;
    default:
      return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && navigation_allowed(kind, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The toolkit's own dark preference, which WebKitGTK also answers prefers-color-scheme from.
bool system_is_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  GChars name(theme_name);
  return prefer_dark || (name && g_str_has_suffix(name.get(), "-dark"));
}

// The stored look's colour behind the page and in the window, before the page paints.
void paint_stored_look(GtkWidget* window, WebKitWebView* view, std::string_view theme) {
  const WindowColor color = window_color(look_is_dark(theme, system_is_dark()));
  const GdkRGBA rgba{.red = color.red / 255.0f,
                     .green = color.green / 255.0f,
                     .blue = color.blue / 255.0f,
                     .alpha = 1.0f};
  webkit_web_view_set_background_color(view, &rgba);
  char rule[80];
  std::snprintf(rule, sizeof rule, "window.tolvane-look { background-color: #%02x%02x%02x; }",
                color.red, color.green, color.blue);
  GOwned<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), rule, -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(window),
                                             GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_css_class(window, "tolvane-look");
}

void quit_loop(GtkWidget*, gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
}

}  // namespace

Result<void> run_window_shell(const ShellApp& app) {
  if (!gtk_init_check()) return fail("the window system could not be started (no display)");

  auto shell = std::make_shared<Shell>();
  shell->app = &app;
  // Worker jobs may still run when the loop ends and the process quits; the job threads and the
  // emitter they reach are left alive on purpose (the emitter only holds a weak reference).
  auto* jobs = new ThreadPerJob();
  auto* emitter = new GtkEmitter(std::weak_ptr<Shell>(shell));
  shell->handler = app.make_handler(*emitter, *jobs);

  GOwned<WebKitWebContext> context(webkit_web_context_new());
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serve_page_file,
                                         shell.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

  GOwned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string handler_name(kBridgeHandler);
  const std::string allowed = std::string(kAppOrigin) + "*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string source = bridge_script(app);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler_name).c_str(),
                   G_CALLBACK(on_bridge_message), shell.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), handler_name.c_str(), nullptr)) {
    return fail("the web view's command channel could not be registered");
  }

  // Ephemeral: the web view keeps no cache or storage on disk.
  GOwned<WebKitNetworkSession> session(webkit_network_session_new_ephemeral());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(),
                                            "network-session", session.get(), nullptr));
  if (view == nullptr) return fail("the web view could not be created");
  g_weak_ref_set(&shell->view, view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);

  GtkWidget* window = gtk_window_new();
  if (window == nullptr) return fail("the window could not be created");
  gtk_window_set_title(GTK_WINDOW(window), app.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), app.window.width, app.window.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  // The minimum applies to the content, so the frame adds to it as on the other systems.
  gtk_widget_set_size_request(GTK_WIDGET(view), app.window.min_width, app.window.min_height);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  paint_stored_look(window, view, app.theme);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  shell->loop = loop;
  g_signal_connect(window, "destroy", G_CALLBACK(quit_loop), loop);

  const std::string entry = entry_address(app.window);
  webkit_web_view_load_uri(view, entry.c_str());
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  shell->loop = nullptr;
  return {};
}

}  // namespace tolvane
