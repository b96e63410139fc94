// The GTK/WebKitGTK side of the shell: the web context with the app scheme, the windows, the page
// bridge and the shell's own commands. Everything here runs on the main thread; answers from other
// threads are carried here through the default main context.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib_ptr.h"
#include "shell/main_thread.h"
#include "shell/page_scripts.h"
#include "shell/rules.h"
#include "shell/shell.h"

namespace shell {

using platform::GCharPtr;
using platform::GObjectPtr;
using platform::GStrvPtr;
using platform::adopt;
using platform::retain;

namespace {

using nlohmann::json;

constexpr const char* message_handler_name = "tolmira";

std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A drop on the view delivers `text/uri-list`; only local files become paths.
std::vector<std::string> paths_from_uris(char** uris) {
  std::vector<std::string> paths;
  for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

}  // namespace

void reply_value(const ShellCall& call, const json& value) { call.reply(true, to_json_text(value)); }
void reply_error(const ShellCall& call, std::string_view message) {
  call.reply(false, to_json_text(json(std::string(message))));
}
void reply_not_supported(const ShellCall& call) {
  reply_error(call, "plugin:" + call.area + "|" + call.command + " is not supported by this shell");
}

struct Window {
  std::uint64_t id = 0;
  std::string label;
  GtkWidget* toplevel = nullptr;  // owned by GTK until its "destroy"
  WebKitWebView* view = nullptr;  // owned by the toplevel
  GObjectPtr<WebKitUserContentManager> content;
  std::vector<std::string> dropped;  // paths of the drag now over the view
  // The drag those paths belong to: a drag that left without dropping must not hand its paths to
  // a later drop. Compared only, never dereferenced.
  const void* dropped_drag = nullptr;
  bool has_drop_data = false;
  bool drop_pending = false;
};

// One page call waiting for its answer. The WebKit reply object is touched on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  GObjectPtr<JSCContext> js;
  std::weak_ptr<Window> window;
  std::atomic<bool> answered{false};

  ~PendingReply() {
    if (reply == nullptr) return;
    WebKitScriptMessageReply* owned = reply;
    JSCContext* context = js.release();
    auto release = [owned, context] {
      webkit_script_message_reply_unref(owned);
      if (context != nullptr) g_object_unref(context);
    };
    if (on_main_thread()) {
      release();
    } else {
      run_on_main(release);
    }
  }
};

struct Builder::Impl final : ShellServices {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unique_ptr<lib::CommandHandler> handler;
  std::unique_ptr<AutomationSupport> automation;
  ShellContext context;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<GdkPixbuf> icon;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  std::uint64_t next_window_id = 1;
  std::uint64_t next_listener_id = 1;
  int automation_windows = 0;

  void* native_window(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second->toplevel;
  }

  Plugin* find_plugin(std::string_view area) {
    for (auto& plugin : plugins) {
      if (plugin->area() == area) return plugin.get();
    }
    return nullptr;
  }

  lib::Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* js, const std::shared_ptr<Window>& window) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = retain(js);
    pending->window = window;
    return [pending](bool ok, std::string payload) {
      if (pending->answered.exchange(true)) return;
      if (payload.empty()) payload = "null";
      std::string envelope = ok ? "{\"ok\":true,\"value\":" + payload + "}" : "{\"ok\":false,\"error\":" + payload + "}";
      run_on_main([pending, envelope = std::move(envelope)] {
        // An answer to a window that has closed meanwhile is dropped.
        if (pending->window.expired()) return;
        GObjectPtr<JSCValue> value = adopt(jsc_value_new_string(pending->js.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(pending->reply, value.get());
      });
    };
  }

  void dispatch(const std::shared_ptr<Window>& window, std::string name, std::string args_text, lib::Reply reply) {
    if (name.starts_with("plugin:")) {
      dispatch_shell(*window, name, args_text, std::move(reply));
      return;
    }
    lib::Reply fallback = reply;
    bool taken = handler && handler->handle(lib::Call{name, std::move(args_text), window->label, std::move(reply)});
    if (!taken) fallback(false, to_json_text(json("Command " + name + " not found")));
  }

  void dispatch_shell(Window& window, const std::string& name, const std::string& args_text, lib::Reply reply) {
    const auto fail = [&reply](const std::string& message) { reply(false, to_json_text(json(message))); };
    std::size_t bar = name.find('|');
    if (bar == std::string::npos) {
      fail("Command " + name + " not found");
      return;
    }
    std::string area = name.substr(7, bar - 7);
    std::string command = name.substr(bar + 1);
    Plugin* plugin = find_plugin(area);
    if (plugin == nullptr || !plugin->bypasses_permissions()) {
      auto allowed = context.authorize ? context.authorize(window.label, name)
                                       : std::expected<void, std::string>(std::unexpected(name + " not allowed"));
      if (!allowed) {
        fail(allowed.error());
        return;
      }
    }
    json args = json::parse(args_text, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      fail("invalid arguments for " + name + ": expected an object");
      return;
    }
    ShellCall call{std::move(area), std::move(command), std::move(args), window.label, std::move(reply)};
    if (plugin != nullptr) {
      plugin->handle(std::move(call), *this);
    } else {
      handle_core(call, window);
    }
  }

  // The shell's built-in areas (app, event, image, menu, path, resources, tray, webview, window).
  // Only what the interface uses is implemented; the rest answers "not supported".
  void handle_core(const ShellCall& call, Window& caller) {
    const std::string& area = call.area;
    const std::string& cmd = call.command;
    if (area == "app") {
      if (cmd == "name") return reply_value(call, context.product_name);
      if (cmd == "version") return reply_value(call, context.version);
      if (cmd == "identifier") return reply_value(call, context.identifier);
      if (cmd == "shell_version") return reply_value(call, context.version);
      if (cmd == "supports_multiple_windows") return reply_value(call, true);
    } else if (area == "window") {
      if (cmd == "get_all_windows") return reply_value(call, labels());
      if (cmd == "show" || cmd == "set_focus" || cmd == "title") {
        // A page may send anything here; a wrong type must be an error, never a throw through GTK.
        std::string label = caller.label;
        if (auto given = call.args.find("label"); given != call.args.end() && !given->is_null()) {
          if (!given->is_string()) return reply_error(call, "plugin:window|" + cmd + ": label must be a string");
          label = given->get<std::string>();
        }
        auto it = windows.find(label);
        if (it == windows.end()) return reply_error(call, "window \"" + label + "\" not found");
        GtkWindow* gtk_window = GTK_WINDOW(it->second->toplevel);
        if (cmd == "title") {
          const char* title = gtk_window_get_title(gtk_window);
          return reply_value(call, title != nullptr ? title : "");
        }
        if (cmd == "show") {
          gtk_widget_show_all(it->second->toplevel);
        } else {
          gtk_window_present(gtk_window);
        }
        return reply_value(call, nullptr);
      }
    } else if (area == "webview") {
      if (cmd == "get_all_webviews") return reply_value(call, labels());
      if (cmd == "create_webview_window") {
        auto options = window_options_from(call.args.value("options", json::object()));
        if (!options) return reply_error(call, options.error());
        auto created = create_window(std::move(*options), false);
        if (!created) return reply_error(call, created.error());
        return reply_value(call, nullptr);
      }
    } else if (area == "event") {
      if (cmd == "listen") return reply_value(call, next_listener_id++);
      if (cmd == "unlisten") return reply_value(call, nullptr);
      if (cmd == "emit" || cmd == "emit_to") {
        if (!call.args.contains("event") || !call.args["event"].is_string()) {
          return reply_error(call, "plugin:event|" + cmd + " needs an event name");
        }
        json detail = {{"event", call.args["event"]}, {"payload", call.args.value("payload", json())}};
        // emit_to names its target by label, as text or as a target object {kind, label}.
        std::string target;
        if (cmd == "emit_to") {
          const json* named = call.args.contains("target") ? &call.args["target"] : nullptr;
          if (named != nullptr && named->is_object()) {
            auto label = named->find("label");
            named = label != named->end() ? &*label : nullptr;
          }
          if (named == nullptr || !named->is_string() || named->get_ref<const std::string&>().empty()) {
            return reply_error(call, "plugin:event|emit_to needs a target label");
          }
          target = named->get<std::string>();
        }
        for (auto& [label, window] : windows) {
          if (target.empty() || label == target) dispatch_event(*window, "tolmira:event", detail);
        }
        return reply_value(call, nullptr);
      }
    }
    reply_not_supported(call);
  }

  json labels() const {
    json list = json::array();
    for (const auto& [label, window] : windows) list.push_back(label);
    return list;
  }

  static std::expected<WindowOptions, std::string> window_options_from(const json& options) {
    if (!options.is_object()) return std::unexpected("create_webview_window needs an options object");
    WindowOptions out;
    auto text = [&](const char* key, std::string& target) -> bool {
      if (!options.contains(key) || options[key].is_null()) return true;
      if (!options[key].is_string()) return false;
      target = options[key].get<std::string>();
      return true;
    };
    auto number = [&](const char* key, auto& target) -> bool {
      if (!options.contains(key) || options[key].is_null()) return true;
      if (!options[key].is_number()) return false;
      double v = options[key].get<double>();
      if (v < 1 || v > 100000) return false;
      target = static_cast<int>(v);
      return true;
    };
    auto flag = [&](const char* key, bool& target) -> bool {
      if (!options.contains(key) || options[key].is_null()) return true;
      if (!options[key].is_boolean()) return false;
      target = options[key].get<bool>();
      return true;
    };
    std::optional<int> min_width, min_height;
    int min_w = 0, min_h = 0;
    bool has_min_w = options.contains("minWidth") && !options["minWidth"].is_null();
    bool has_min_h = options.contains("minHeight") && !options["minHeight"].is_null();
    if (!text("label", out.label) || !text("url", out.url) || !text("title", out.title) ||
        !number("width", out.width) || !number("height", out.height) || !number("minWidth", min_w) ||
        !number("minHeight", min_h) || !flag("center", out.center) || !flag("focus", out.focus)) {
      return std::unexpected("create_webview_window: invalid window options");
    }
    if (has_min_w) out.min_width = min_w;
    if (has_min_h) out.min_height = min_h;
    if (out.url.empty()) out.url = "index.html";
    return out;
  }

  void dispatch_event(Window& window, std::string_view type, const json& detail) {
    std::string script = "window.dispatchEvent(new CustomEvent(" + to_json_text(json(std::string(type))) +
                         ", {detail: " + to_json_text(detail) + "}));";
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void open_externally(const std::string& label, const std::string& url) {
    Plugin* opener = find_plugin("opener");
    if (opener == nullptr) return;
    opener->handle(ShellCall{"opener", "open_url", json{{"url", url}}, label, [](bool, std::string) {}}, *this);
  }

  // Web process and storage: one context for every window, so web storage is shared and persists
  // in the user's data directory.
  void make_web_context() {
    std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "tolmira-studio";
    std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "tolmira-studio";
    GObjectPtr<WebKitWebsiteDataManager> manager = adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    web_context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_register_uri_scheme(web_context.get(), std::string(app_scheme).c_str(), &Impl::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
    webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto origin = parse_origin(uri != nullptr ? uri : "");
    auto app = parse_origin(app_origin);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> key;
    if (origin && app && *origin == *app) key = asset_key_for_path(raw_path != nullptr ? raw_path : "");
    std::expected<Asset, AssetError> asset = std::unexpected(AssetError::not_found);
    if (key && self->context.assets != nullptr) asset = load_asset(*self->context.assets, *key);

    GObjectPtr<GInputStream> stream;
    GObjectPtr<WebKitURISchemeResponse> response;
    if (asset) {
      auto* bytes_owner = new std::string(std::move(asset->bytes));
      GBytes* bytes = g_bytes_new_with_free_func(bytes_owner->data(), bytes_owner->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
      gsize length = g_bytes_get_size(bytes);
      stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
      g_bytes_unref(bytes);
      response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
      webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->mime_type).c_str());
      webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    } else {
      static constexpr char body[] = "not found";
      stream = adopt(g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr));
      response = adopt(webkit_uri_scheme_response_new(stream.get(), sizeof body - 1));
      webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
      int status = asset.error() == AssetError::corrupt ? 500 : 404;
      webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                            status == 404 ? "Not Found" : "Internal Server Error");
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers set as a whole replace the content type given above, so it is repeated here.
    soup_message_headers_replace(headers, "Content-Type",
                                 asset ? std::string(asset->mime_type).c_str() : "text/plain");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The page loads its modules and style sheets with `crossorigin`, which WebKit checks on a
    // custom scheme even when the request stays on the app origin.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(app_origin).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  std::expected<WebKitWebView*, std::string> create_window(WindowOptions options, bool controlled_by_automation) {
    if (!is_valid_window_label(options.label)) {
      return std::unexpected("invalid window label \"" + options.label +
                             "\": only ASCII letters, digits, \"_\" and \"-\" are allowed");
    }
    if (windows.contains(options.label)) return std::unexpected("a window labelled \"" + options.label + "\" already exists");
    auto url = resolve_app_url(options.url);
    if (!url) return std::unexpected(url.error());

    auto window = std::make_shared<Window>();
    window->id = next_window_id++;
    window->label = options.label;
    window->content = adopt(webkit_user_content_manager_new());
    add_script(window->content.get(), bridge_script(window->label, context.media_base));
    for (auto& plugin : plugins) {
      std::string script = plugin->page_script();
      if (!script.empty()) add_script(window->content.get(), script);
    }
    const auto free_binding = [](gpointer data, GClosure*) {
      delete static_cast<std::pair<Impl*, std::weak_ptr<Window>>*>(data);
    };
    g_signal_connect_data(window->content.get(),
                          (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
                          G_CALLBACK(&Impl::on_message), new std::pair<Impl*, std::weak_ptr<Window>>(this, window),
                          free_binding, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(window->content.get(), message_handler_name,
                                                                           nullptr);

    GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_webgl(settings.get(), TRUE);
    webkit_settings_set_enable_media(settings.get(), TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);

    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                                "user-content-manager", window->content.get(), "settings",
                                                settings.get(), "is-controlled-by-automation",
                                                controlled_by_automation ? TRUE : FALSE, nullptr));
    window->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window->toplevel);
    gtk_window_set_title(gtk_window, options.title.c_str());
    gtk_window_set_default_size(gtk_window, options.width, options.height);
    if (options.min_width || options.min_height) {
      GdkGeometry hints{};
      hints.min_width = options.min_width.value_or(1);
      hints.min_height = options.min_height.value_or(1);
      gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    if (icon) gtk_window_set_icon(gtk_window, icon.get());
    gtk_container_add(GTK_CONTAINER(window->toplevel), GTK_WIDGET(window->view));

    auto* weak = new std::pair<Impl*, std::weak_ptr<Window>>(this, window);
    g_signal_connect_data(window->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), weak, free_binding,
                          GConnectFlags{});
    g_signal_connect(window->view, "create", G_CALLBACK(&Impl::on_create), nullptr);
    g_signal_connect(window->view, "close", G_CALLBACK(&Impl::on_view_close), window->toplevel);
    g_signal_connect(window->view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), window.get());
    g_signal_connect(window->view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), window.get());
    g_signal_connect(window->view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), window.get());
    g_signal_connect(window->toplevel, "destroy", G_CALLBACK(&Impl::on_destroy),
                     (new std::pair<Impl*, std::string>(this, window->label)));

    windows.emplace(window->label, window);
    webkit_web_view_load_uri(window->view, url->c_str());
    gtk_widget_show_all(window->toplevel);
    if (options.focus) gtk_window_present(gtk_window);
    return window->view;
  }

  static void add_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* binding = static_cast<std::pair<Impl*, std::weak_ptr<Window>>*>(data);
    Impl* self = binding->first;
    std::shared_ptr<Window> window = binding->second.lock();
    if (!window) return FALSE;
    lib::Reply answer = self->make_reply(reply, jsc_value_get_context(value), window);
    // Only pages of the app origin may use the bridge.
    const char* page = webkit_web_view_get_uri(window->view);
    if (page == nullptr || !is_app_url(page)) {
      answer(false, to_json_text(json("the bridge answers only pages of the app")));
      return TRUE;
    }
    json message;
    if (jsc_value_is_string(value)) {
      GCharPtr text(jsc_value_to_string(value));
      message = json::parse(text.get(), nullptr, false);
    }
    if (message.is_discarded() || !message.is_array() || message.size() != 2 || !message[0].is_string() ||
        !message[1].is_string()) {
      answer(false, to_json_text(json("malformed bridge message")));
      return TRUE;
    }
    self->dispatch(window, message[0].get<std::string>(), message[1].get<std::string>(), std::move(answer));
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* binding = static_cast<std::pair<Impl*, std::weak_ptr<Window>>*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // window.open and target="_blank" create nothing; links meant for a new window reach the
      // opener through the link-click page script.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri != nullptr ? uri : "";
    if (is_app_url(target) || target == "about:blank" || target == "about:srcdoc") {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Only a navigation the user asked for goes to the system; a page cannot open a browser by itself.
    std::shared_ptr<Window> window = binding->second.lock();
    if (window && webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(target)) {
      binding->first->open_externally(window->label, target);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_view_close(WebKitWebView*, gpointer toplevel) { gtk_widget_destroy(GTK_WIDGET(toplevel)); }

  // Delivers the paths of the drop that has happened, if its data has arrived; either way the drop
  // is over once its data is in, so nothing of it lingers for the next drag.
  static void deliver_drop(Window& window, Impl& self) {
    if (!window.drop_pending || !window.has_drop_data) return;
    if (!window.dropped.empty()) {
      self.dispatch_event(window, "tolmira:file-drop", json{{"paths", window.dropped}});
    }
    window.dropped.clear();
    window.dropped_drag = nullptr;
    window.has_drop_data = false;
    window.drop_pending = false;
  }

  // WebKit asks for the data while the drag moves, so the paths may arrive before the drop.
  static void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
    auto* window = static_cast<Window*>(data);
    GStrvPtr uris(gtk_selection_data_get_uris(selection));
    window->dropped = uris ? paths_from_uris(uris.get()) : std::vector<std::string>{};
    window->dropped_drag = drag;
    window->has_drop_data = true;
    Impl* self = impl_of(*window);
    if (self != nullptr) deliver_drop(*window, *self);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->has_drop_data && window->dropped_drag != drag) {
      // The stored paths came from an earlier drag that was cancelled; this drop's data follows.
      window->dropped.clear();
      window->dropped_drag = nullptr;
      window->has_drop_data = false;
    }
    window->drop_pending = true;
    Impl* self = impl_of(*window);
    if (self != nullptr) deliver_drop(*window, *self);
    return FALSE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    // "drag-leave" also precedes "drag-drop"; keep the paths, the drop decides.
    static_cast<void>(data);
  }

  static Impl*& current() {
    static Impl* instance = nullptr;
    return instance;
  }
  static Impl* impl_of(const Window&) { return current(); }

  static void on_destroy(GtkWidget*, gpointer data) {
    std::unique_ptr<std::pair<Impl*, std::string>> binding(static_cast<std::pair<Impl*, std::string>*>(data));
    Impl* self = binding->first;
    auto it = self->windows.find(binding->second);
    if (it != self->windows.end()) {
      Window& window = *it->second;
      g_signal_handlers_disconnect_matched(window.content.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                           reinterpret_cast<gpointer>(&Impl::on_message), nullptr);
      webkit_user_content_manager_unregister_script_message_handler(window.content.get(), message_handler_name);
      self->windows.erase(it);
    }
    if (self->windows.empty()) gtk_main_quit();
  }

  void make_icon() {
    if (context.icon.rgba.size() < static_cast<std::size_t>(context.icon.width) * static_cast<std::size_t>(context.icon.height) * 4 ||
        context.icon.width <= 0) {
      return;
    }
    icon = adopt(gdk_pixbuf_new_from_data(context.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, context.icon.width,
                                          context.icon.height, context.icon.width * 4, nullptr, nullptr));
  }

  // The DMA-BUF renderer shows a blank window with NVIDIA's proprietary driver under X11
  // (https://bugs.webkit.org/show_bug.cgi?id=261874); elsewhere it stays on.
  static void apply_renderer_workaround() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    if (!std::filesystem::exists("/proc/driver/nvidia/version")) return;
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

void Builder::add_plugin(std::unique_ptr<Plugin> plugin) { impl_->plugins.push_back(std::move(plugin)); }
void Builder::set_command_handler(std::unique_ptr<lib::CommandHandler> handler) { impl_->handler = std::move(handler); }
void Builder::set_automation(std::unique_ptr<AutomationSupport> automation) {
  impl_->automation = std::move(automation);
  if (impl_->automation) {
    if (auto control = impl_->automation->control_plugin()) impl_->plugins.push_back(std::move(control));
  }
}

std::expected<void, std::string> Builder::run(ShellContext context) {
  Impl& impl = *impl_;
  impl.context = std::move(context);
  mark_main_thread();
  if (!impl.automation) {
    // The shipped program never exposes an inspector, whatever the environment asks for.
    for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"}) {
      g_unsetenv(name);
    }
  }
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("failed to initialize GTK (no display?)"));
  Impl::apply_renderer_workaround();
  g_set_application_name(impl.context.product_name.c_str());
  Impl::current() = &impl;
  impl.make_icon();
  if (impl.icon) gtk_window_set_default_icon(impl.icon.get());
  impl.make_web_context();

  if (impl.automation) {
    impl.automation->attach(impl.web_context.get(), [&impl]() -> void* {
      if (!impl.windows.contains(impl.context.main_window.label)) {
        auto view = impl.create_window(impl.context.main_window, true);
        return view ? *view : nullptr;
      }
      WindowOptions extra = impl.context.main_window;
      extra.label = "automation-" + std::to_string(++impl.automation_windows);
      auto view = impl.create_window(std::move(extra), true);
      return view ? *view : nullptr;
    });
  }
  if (!impl.automation || !impl.automation->defers_main_window()) {
    auto created = impl.create_window(impl.context.main_window, false);
    if (!created) return std::unexpected(created.error());
  }
  gtk_main();
  Impl::current() = nullptr;
  impl.windows.clear();
  return {};
}

}  // namespace shell
