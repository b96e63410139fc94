// The platform's floor for the start-up benchmark: a bare GTK window with one WebKitGTK view that
// loads a one-line page from a custom scheme. The page reports its first rendered frame through a
// script message; the program then prints "first-render" with the page's timing and quits.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr char page[] =
    "<!doctype html><p>floor</p><script>requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.ready.postMessage(JSON.stringify({origin: performance.timeOrigin, frame: "
    "performance.now()}))));</script>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
  g_object_unref(stream);
}

// The page's clock at its first frame goes out with the line, as the program's probe gives it.
void on_ready(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* timing = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("first-render %s\n", timing != nullptr ? timing : "{}");
  g_free(timing);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "startup-floor: no display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
