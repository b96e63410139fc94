// The platform's floor for the start-up benchmark: a bare GTK window with one WebKitGTK view that
// loads a one-line page from a custom scheme. The page reports its first rendered frame through a
// script message; once the window shows that frame, the program prints "first-render" with the
// page's timing and quits, as the program's own probe does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "shell/renderer.h"
#include "shell/screen_change.h"

namespace {

constexpr char page[] =
    "<!doctype html><p>floor</p><script>requestAnimationFrame(() => { const update = performance.now(); "
    "requestAnimationFrame(() => window.webkit.messageHandlers.ready.postMessage(JSON.stringify({origin: "
    "performance.timeOrigin, frame: performance.now(), update}))); });</script>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
  g_object_unref(stream);
}

// The page's clock at its first frame goes out with the line, as the program's probe gives it.
void on_ready(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string timing = text != nullptr ? text : "{}";
  g_free(text);
  // The same watch and patience as the program's probe.
  auto* toplevel = static_cast<GtkWidget*>(window);
  shell::when_screen_changes(toplevel, shell::screen_patience_ms, [timing](shell::ScreenChange change) {
    // The page's object gets the watch's outcome as its last member.
    std::string line = timing.size() > 1 && timing.back() == '}' ? timing.substr(0, timing.size() - 1) : "{";
    if (line.size() > 1) line += ",";
    line += "\"screen\":{\"changed\":" + std::string(change.changed ? "true" : "false") +
            ",\"waited\":" + std::to_string(change.waited_ms) + "}}";
    std::printf("first-render %s\n", line.c_str());
    std::fflush(stdout);
    gtk_main_quit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "startup-floor: no display\n");
    return 1;
  }
  shell::choose_renderer();
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), window);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
