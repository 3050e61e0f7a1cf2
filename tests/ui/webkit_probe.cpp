// webkit_probe UI_DIR ARTIFACTS_DIR LOOK SCRIPT.js…
// Loads the page in the app's own engine (WebKitGTK) with the scripts injected, in order, at
// document start (window.__probeLook holds LOOK); together they stand in for the window bridge,
// drive the page and measure.
// It talks back through the "probe" message handler with JSON text:
//   {"key": "Down"}   press a key through the X server (a real keyboard event, not a script one);
//   {"shot": "name"}  save what the window shows to ARTIFACTS_DIR/webkit-LOOK-name.png;
//   {"done": {...}}   print the measurements as one JSON line on standard output and end;
//   {"a11y": "clear"} forget the accessibility events recorded so far;
//   {"a11y": "take"}  answer the accessibility events recorded since (atspi_recorder.h).
// Each request is answered by calling window.__probeNext() once it is carried out, with the
// answer as its argument. Needs a display (the test starts its own Xvfb); ends with status 1
// after 30 s. Accessibility events are recorded from the start when the session has an
// accessibility bus (the test runs the probe in a session of its own).

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "atspi_recorder.h"

namespace {

struct Probe {
  GMainLoop* loop = nullptr;
  WebKitWebView* view = nullptr;
  std::string artifacts;
  std::string look;
  AtspiRecorder a11y;
  std::string a11y_problem;  // why no events are recorded, or empty
  int status = 1;
};

std::string read_text(const char* path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path, &contents, &length, &error)) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, error->message);
    g_error_free(error);
    return {};
  }
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// `answer` is JSON text, or empty for none.
void next_step(Probe& probe, const std::string& answer = {}) {
  const std::string script = "window.__probeNext(" + answer + ")";
  webkit_web_view_evaluate_javascript(probe.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  GdkTexture* texture =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const char* path = static_cast<const char*>(g_object_get_data(source, "probe-shot"));
  if (texture == nullptr) {
    std::fprintf(stderr, "snapshot failed: %s\n", error->message);
    g_error_free(error);
  } else {
    if (!gdk_texture_save_to_png(texture, path)) std::fprintf(stderr, "cannot write %s\n", path);
    g_object_unref(texture);
  }
  next_step(*probe);
}

void press_key(Probe& probe, const std::string& key) {
  // XTEST through xdotool: the key reaches WebKit as the person's own keystroke would.
  const gchar* argv[] = {"xdotool",     "search", "--name", "^Tolvane WebKit probe$",
                         "windowfocus", "--sync", "key",    key.c_str(),
                         nullptr};
  GError* error = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, nullptr, nullptr, &status, &error)) {
    std::fprintf(stderr, "xdotool: %s\n", error->message);
    g_error_free(error);
  } else if (status != 0) {
    std::fprintf(stderr, "xdotool ended with status %d\n", status);
  }
  next_step(probe);
}

void on_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  gchar* text = jsc_value_to_string(value);
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* message = jsc_value_new_from_json(context, text);
  auto member = [&](const char* name) -> std::string {
    if (!jsc_value_object_has_property(message, name)) return {};
    JSCValue* v = jsc_value_object_get_property(message, name);
    gchar* s = jsc_value_is_string(v) ? jsc_value_to_string(v) : jsc_value_to_json(v, 0);
    std::string out = s != nullptr ? s : "";
    g_free(s);
    g_object_unref(v);
    return out;
  };
  if (std::string key = member("key"); !key.empty()) {
    press_key(*probe, key);
  } else if (std::string shot = member("shot"); !shot.empty()) {
    std::string path = probe->artifacts + "/webkit-" + probe->look + "-" + shot + ".png";
    g_object_set_data_full(G_OBJECT(probe->view), "probe-shot", g_strdup(path.c_str()), g_free);
    webkit_web_view_get_snapshot(probe->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, probe);
  } else if (std::string a11y = member("a11y"); !a11y.empty()) {
    if (!probe->a11y_problem.empty()) {
      const nlohmann::json error = {{"error", "no accessibility events: " + probe->a11y_problem}};
      std::printf("%s\n",
                  error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      std::fflush(stdout);
      g_main_loop_quit(probe->loop);
    } else if (a11y == "take") {
      next_step(*probe, probe->a11y.json());
    } else {
      probe->a11y.clear();
      next_step(*probe);
    }
  } else if (std::string done = member("done"); !done.empty()) {
    std::printf("%s\n", done.c_str());
    std::fflush(stdout);
    probe->status = 0;
    g_main_loop_quit(probe->loop);
  } else {
    std::fprintf(stderr, "page: %s\n", text);
  }
  g_object_unref(message);
  g_free(text);
}

gboolean on_timeout(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  std::fprintf(stderr, "the scenario did not finish within 30 s\n");
  g_main_loop_quit(probe->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: webkit_probe UI_DIR ARTIFACTS_DIR LOOK SCRIPT.js...\n");
    return 2;
  }
  gtk_init();
  Probe probe;
  // Before the page exists, as a screen reader already runs when an app starts.
  probe.a11y_problem = probe.a11y.start();
  probe.artifacts = argv[2];
  probe.look = argv[3];
  if (probe.look != "dark" && probe.look != "light") {
    std::fprintf(stderr, "LOOK is dark or light\n");
    return 2;
  }
  std::string source = "window.__probeLook = '" + probe.look + "';\n";
  for (int i = 4; i < argc; ++i) {
    std::string text = read_text(argv[i]);
    if (text.empty()) return 2;
    source += text + "\n";
  }
  g_mkdir_with_parents(probe.artifacts.c_str(), 0755);
  probe.loop = g_main_loop_new(nullptr, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_message), &probe);
  webkit_user_content_manager_register_script_message_handler(content, "probe", nullptr);

  probe.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Tolvane WebKit probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 660);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(probe.view));
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(probe.view));

  gchar* dir = g_canonicalize_filename(argv[1], nullptr);
  gchar* index = g_build_filename(dir, "index.html", nullptr);
  gchar* uri = g_filename_to_uri(index, nullptr, nullptr);
  webkit_web_view_load_uri(probe.view, uri);
  g_free(uri);
  g_free(index);
  g_free(dir);

  g_timeout_add_seconds(30, on_timeout, &probe);
  g_main_loop_run(probe.loop);
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(content);
  g_main_loop_unref(probe.loop);
  return probe.status;
}
