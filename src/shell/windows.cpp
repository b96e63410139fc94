#include "shell/windows.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/drops.h"
#include "shell/page_scripts.h"
#include "shell/rules.h"
#include "shell/signal.h"

namespace shell {

using platform::adopt;
using platform::GObjectPtr;
using platform::OwnedPtr;

namespace {

// The name of the bridge's message handler: window.webkit.messageHandlers.tolmira.
constexpr const char* message_handler_name = "tolmira";

// Scripts go to the top frame only, before the page's own; `world` null is the page's own world.
void add_script(WebKitUserContentManager* content, std::string_view source, const char* world = nullptr) {
  const std::string text(source);
  OwnedPtr<WebKitUserScript, webkit_user_script_unref> script(
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

void stop_listening(WebKitUserContentManager* content, gulong handler) {
  g_signal_handler_disconnect(content, handler);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content, message_handler_name, bridge_world);
}

// A page whose web process died would leave its window blank for good. The page is loaded again,
// unless it died moments after the last reload: a page that crashes as it starts would otherwise
// reload without end. The reason goes to standard error, the only trace a crash leaves.
struct PageRecovery {
  std::string label;
  gint64 last_reload_us = 0;
};

constexpr gint64 reload_guard_us = 10 * G_USEC_PER_SEC;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
  }
  return "ended";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, PageRecovery* recovery) {
  const bool reload = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API &&
                      g_get_monotonic_time() - recovery->last_reload_us > reload_guard_us;
  g_printerr("the page of window \"%s\" %s%s\n", recovery->label.c_str(), termination_text(reason),
             reload ? "; loading it again" : "");
  if (!reload) return;
  recovery->last_reload_us = g_get_monotonic_time();
  webkit_web_view_reload(view);
}

GObjectPtr<WebKitSettings> view_settings() {
  GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_webgl(settings.get(), TRUE);
  webkit_settings_set_enable_media(settings.get(), TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  // A page left by a reload or a navigation ends, as it did before the memory cache was on.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  return settings;
}

// The work area of the monitor the user is at: the one of the active window, else the primary, else
// the first. Without a monitor, an empty area.
GdkRectangle work_area() {
  GdkRectangle area{};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return area;
  GdkMonitor* monitor = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr && monitor == nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native != nullptr && gtk_window_is_active(window)) monitor = gdk_display_get_monitor_at_window(display, native);
  }
  g_list_free(toplevels);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// A window's own handlers learn which window they serve; the window may close before they run.
struct WindowSet::Binding {
  WindowSet* set;
  std::weak_ptr<Window> window;
};

struct WindowSet::Closing {
  WindowSet* set;
  std::string label;
};

WindowSet::WindowSet(WindowSetup setup) : setup_(std::move(setup)) {}

// Windows still open when the set goes (an event loop ended early) keep their toplevels, which
// must not call back into the set any more.
WindowSet::~WindowSet() {
  for (auto& [label, window] : windows_) {
    g_signal_handlers_disconnect_matched(window->toplevel, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&WindowSet::on_destroy), nullptr);
    stop_listening(window->content.get(), window->message_handler);
  }
}

Window* WindowSet::find(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void* WindowSet::native_window(std::string_view label) {
  Window* window = find(label);
  return window != nullptr ? window->toplevel : nullptr;
}

std::vector<std::string> WindowSet::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

bool WindowSet::show_window(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return false;
  gtk_widget_show_all(window->toplevel);
  return true;
}

bool WindowSet::focus_window(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return false;
  gtk_window_present(GTK_WINDOW(window->toplevel));
  return true;
}

std::optional<std::string> WindowSet::window_title(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::nullopt;
  const char* title = gtk_window_get_title(GTK_WINDOW(window->toplevel));
  return std::string(title != nullptr ? title : "");
}

std::expected<void, std::string> WindowSet::create_window(WindowOptions options) {
  auto opened = open(std::move(options), setup_.automation_controls_windows);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return {};
}

void WindowSet::dispatch_event(std::string_view label, std::string_view type, const json::Value& detail) {
  std::string script = page_event_script(type, detail);
  for (auto& [name, window] : windows_) {
    if (label.empty() || name == label) evaluate(window->view, script);
  }
}

// The page's scripts and the bridge's message handler, in a content manager of the window's own.
// The handler lives in the bridge's own script world: the handler registered for the page's world
// would be there in every frame, whatever its origin, and its messages do not say which frame sent
// them. Only the top document's script in the bridge world can post to it.
void WindowSet::connect_page(const std::shared_ptr<Window>& window) {
  window->content = adopt(webkit_user_content_manager_new());
  add_script(window->content.get(), bridge_world_script(), bridge_world);
  add_script(window->content.get(), bridge_script(window->label, setup_.media_base, setup_.byte_list_base));
  for (const std::string& script : setup_.page_scripts) add_script(window->content.get(), script);
  window->message_handler = connect_owned<&WindowSet::on_message>(
      window->content.get(), (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
      std::make_unique<Binding>(Binding{this, window}));
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content.get(), message_handler_name,
                                                                         bridge_world);
}

std::expected<WebKitWebView*, std::string> WindowSet::open(WindowOptions options, bool controlled_by_automation) {
  if (!is_valid_window_label(options.label)) {
    return std::unexpected("invalid window label \"" + options.label +
                           "\": only ASCII letters, digits, \"_\" and \"-\" are allowed");
  }
  if (windows_.contains(options.label)) {
    return std::unexpected("a window labelled \"" + options.label + "\" already exists");
  }
  auto url = resolve_app_url(options.url);
  if (!url) return std::unexpected(url.error());

  auto window = std::make_shared<Window>();
  window->label = options.label;
  connect_page(window);

  GObjectPtr<WebKitSettings> settings = view_settings();
  // A window the program opens while another is up shares that one's web process: it starts no
  // process of its own (a second of start-up, and its own copy of the page's engine in memory),
  // and the interface's scripts are in that process's caches already.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  window->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup_.web_context, "related-view", related,
                                   "user-content-manager", window->content.get(), "settings", settings.get(),
                                   "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE, nullptr));
  window->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->toplevel);
  gtk_window_set_title(gtk_window, options.title.c_str());
  // A window larger than the screen would open with its edges out of reach: it takes the work
  // area's size instead, centred on it.
  const GdkRectangle area = work_area();
  const WindowFit fit = fit_to_work_area(options.width, options.height, options.min_width.value_or(1),
                                         options.min_height.value_or(1), area.width, area.height);
  gtk_window_set_default_size(gtk_window, fit.width, fit.height);
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = fit.min_width;
    hints.min_height = fit.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (fit.shrunk) {
    gtk_window_move(gtk_window, area.x + (area.width - fit.width) / 2, area.y + (area.height - fit.height) / 2);
  } else if (options.center) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  }
  if (setup_.icon != nullptr) gtk_window_set_icon(gtk_window, setup_.icon);
  gtk_container_add(GTK_CONTAINER(window->toplevel), GTK_WIDGET(window->view));

  connect_owned<&WindowSet::on_decide_policy>(window->view, "decide-policy",
                                              std::make_unique<Binding>(Binding{this, window}));
  connect_borrowed<&WindowSet::on_create>(window->view, "create", this);
  connect_borrowed<&WindowSet::on_view_close>(window->view, "close", window->toplevel);
  connect_owned<&on_web_process_terminated>(window->view, "web-process-terminated",
                                            std::make_unique<PageRecovery>(PageRecovery{window->label}));
  WebKitWebView* view = window->view;
  accept_file_drops(view, [view](std::vector<std::string> paths) {
    evaluate(view, page_event_script("tolmira:file-drop", json::Value{{"paths", std::move(paths)}}));
  });
  connect_owned<&WindowSet::on_destroy>(window->toplevel, "destroy",
                                        std::make_unique<Closing>(Closing{this, window->label}));

  windows_.emplace(window->label, window);
  webkit_web_view_load_uri(window->view, url->c_str());
  gtk_widget_show_all(window->toplevel);
  if (options.focus) gtk_window_present(gtk_window);
  return window->view;
}

gboolean WindowSet::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               Binding* binding) {
  std::shared_ptr<Window> window = binding->window.lock();
  if (!window) return FALSE;
  binding->set->setup_.on_message(window, value, reply);
  return TRUE;
}

gboolean WindowSet::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     Binding* binding) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // window.open and target="_blank" create nothing; links meant for a new window reach the
    // opener through the link-click page script.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A blob the page made is only ever saved (an export's `<a download>`), never shown as a page.
    WebKitURIResponse* response =
        webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const char* address = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    if (address != nullptr && is_app_blob_url(address)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri != nullptr ? uri : "";
  // The app origin only, for the top document and for every frame alike: "about:srcdoc",
  // "about:blank", data: and blob: documents would hold content the app origin did not serve. A
  // blob of the app origin passes, because its answer is only ever saved as a download (below),
  // never shown: that is how a page offers an export.
  if (is_app_url(target) || is_app_blob_url(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Only a navigation the user asked for goes to the system; a page cannot open a browser by itself.
  std::shared_ptr<Window> window = binding->window.lock();
  const ExternalOpener& open_externally = binding->set->setup_.open_externally;
  if (window && open_externally && webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(target)) {
    open_externally(window->label, target);
  }
  return TRUE;
}

GtkWidget* WindowSet::on_create(WebKitWebView*, WebKitNavigationAction*, WindowSet*) { return nullptr; }

void WindowSet::on_view_close(WebKitWebView*, GtkWidget* toplevel) { gtk_widget_destroy(toplevel); }

void WindowSet::on_destroy(GtkWidget*, Closing* closing) {
  WindowSet& set = *closing->set;
  auto found = set.windows_.find(closing->label);
  if (found != set.windows_.end()) {
    Window& window = *found->second;
    stop_listening(window.content.get(), window.message_handler);
    if (set.setup_.on_closed) set.setup_.on_closed(window.view);
    set.windows_.erase(found);
  }
  if (set.windows_.empty()) gtk_main_quit();
}

}  // namespace shell
