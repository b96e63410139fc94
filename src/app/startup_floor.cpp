// The platform's floor for the start-up benchmark: a bare GTK window with one WebKitGTK view that
// loads a one-line page from a custom scheme. The page reports its first rendered frame through a
// script message; once the window shows that frame, the program prints "first-render" with the
// page's timing and quits, as the program's own probe does.
//
// With `--fetch URL [--certificate PEM]` it is the floor of the relay benchmark instead: the page
// fetches URL three times (the first warms the connection) and takes each answer's body whole,
// once as its array buffer, as the program's page takes a relayed body, and once read from its
// stream into an array of its length; the program prints "fetched" with the two times on the
// page's clock and the body's length, and quits. PEM is the server's certificate, trusted
// for the URL's host alone (a loopback fake's throw-away certificate); the answer must allow the
// page's origin (Access-Control-Allow-Origin).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/glib_ptr.h"
#include "shell/renderer.h"
#include "shell/screen_change.h"
#include "shell/startup_marks.h"

namespace {

constexpr char page[] =
    "<!doctype html><p>floor</p><script>requestAnimationFrame(() => { const update = performance.now(); "
    "requestAnimationFrame(() => window.webkit.messageHandlers.ready.postMessage(JSON.stringify({origin: "
    "performance.timeOrigin, frame: performance.now(), update}))); });</script>";

std::string fetch_page(const std::string& url) {
  const std::string target = nlohmann::json(url).dump();
  // Two ways to take a body whole: its array buffer, and its stream read into one array of the
  // answer's length. The first fetch warms the connection.
  return "<!doctype html><p>floor</p><script>(async () => {"
         "const get = async () => { const response = await fetch(" +
         target +
         ", { cache: \"no-store\", credentials: \"omit\" });"
         "if (!response.ok) throw new Error(\"status \" + response.status); return response; };"
         "const whole = async () => new Uint8Array(await (await get()).arrayBuffer());"
         "const read = async () => { const response = await get();"
         "const body = new Uint8Array(Number(response.headers.get(\"content-length\")));"
         "const reader = response.body.getReader(); let filled = 0;"
         "for (;;) { const { done, value } = await reader.read(); if (done) break;"
         "body.set(value, filled); filled += value.length; }"
         "return filled === body.length ? body : new Uint8Array(filled); };"
         "const timed = async (take) => { const start = performance.now(); const body = await take();"
         "return { ms: performance.now() - start, length: body.length }; };"
         "await whole(); const taken = await timed(whole); const streamed = await timed(read);"
         "return { whole: taken.ms, read: streamed.ms, length: Math.min(taken.length, streamed.length) }; })()"
         ".then((result) => result, (error) => ({ error: String(error) }))"
         ".then((result) => window.webkit.messageHandlers.fetched.postMessage(JSON.stringify(result)));</script>";
}

// The page outlives the main loop that serves it.
void serve(WebKitURISchemeRequest* request, gpointer page_text) {
  const auto* text = static_cast<const std::string*>(page_text);
  platform::GBytesPtr bytes(g_bytes_new_static(text->data(), text->size()));
  auto stream = platform::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(text->size()), "text/html");
}

void on_fetched(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  platform::GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  std::printf("fetched %s\n", text ? text.get() : "{}");
  std::fflush(stdout);
  gtk_main_quit();
}

// The fetch's URL and the certificate to trust for its host, from `--fetch URL [--certificate PEM]`.
struct FetchFloor {
  std::string url;
  std::string certificate;
};

FetchFloor fetch_floor_of(int argc, char** argv) {
  FetchFloor floor;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--fetch") == 0) floor.url = argv[i + 1];
    if (std::strcmp(argv[i], "--certificate") == 0) floor.certificate = argv[i + 1];
  }
  return floor;
}

bool trust_certificate(WebKitWebContext* context, const FetchFloor& floor) {
  if (floor.certificate.empty()) return true;
  GError* failure = nullptr;
  auto certificate = platform::adopt(g_tls_certificate_new_from_file(floor.certificate.c_str(), &failure));
  platform::GErrorPtr error(failure);
  platform::GUriPtr uri(g_uri_parse(floor.url.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!certificate || !uri) {
    std::fprintf(stderr, "startup-floor: %s\n", error ? error->message : "the --fetch address is not a URL");
    return false;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), g_uri_get_host(uri.get()));
  return true;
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
            ",\"waited\":" + std::to_string(change.waited_ms) + "},\"native\":" + shell::startup_marks_json().dump() +
            "}";
    std::printf("first-render %s\n", line.c_str());
    std::fflush(stdout);
    gtk_main_quit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  shell::note_startup(&shell::StartupMarks::entered);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "startup-floor: no display\n");
    return 1;
  }
  shell::note_startup(&shell::StartupMarks::toolkit);
  shell::choose_renderer();
  const FetchFloor fetch = fetch_floor_of(argc, argv);
  std::string html = fetch.url.empty() ? std::string(page) : fetch_page(fetch.url);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  shell::note_startup(&shell::StartupMarks::web_context);
  if (!trust_certificate(context, fetch)) return 1;
  webkit_web_context_register_uri_scheme(context, "floor", serve, &html, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (fetch.url.empty()) {
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), window);
    webkit_user_content_manager_register_script_message_handler(content, "ready");
  } else {
    g_signal_connect(content, "script-message-received::fetched", G_CALLBACK(on_fetched), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "fetched");
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  shell::note_startup(&shell::StartupMarks::window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
