// The automation test build: WebKit automation for WebKitWebDriver, and scripted stand-ins for the
// dialogs and the opener, so end-to-end tests run without a desktop. Linked only into
// tolmira-studio-automation, never into the shipped program.
//
// The stand-ins are steered from the page through "plugin:automation|…" (this build only):
//   push_answers {answers: [...]}  queue answers for the next open/save/confirm dialogs (FIFO);
//                                  without one, confirm answers false and open/save null
//   first_render                   prints "first-render" once the window shows the reported frame,
//                                  then quits (start-up benchmark)
//   take_log                       -> [{plugin, command, args}] of every dialog and opener call so
//                                  far, then clears it
//   open_preview_root {root}       moves the preview scope to the root as a healthy library load
//                                  does (same wiring function) -> null, or the error record
//   drop_uris {uris, label?}       feeds the text/uri-list to the window's native drop path, as
//                                  a drop from a file manager does -> null
//
// The orchestrator commands of this build talk to TOLMIRA_CENTRAL_API_ORIGIN when it is set
// (trusting TOLMIRA_CENTRAL_API_CA_FILE), and the page is handed that same origin as
// window.__TOLMIRA_CENTRAL_API_ORIGIN__, so views that talk to the orchestrator run against a
// loopback fake. TOLMIRA_AUTOMATION_WORKSPACE ("library") is handed to the page as the main
// workspace to show. TOLMIRA_AUTOMATION_DEFAULT_ROOT_ANCHOR, when set, takes the place of the build
// setting TOLMIRA_DEFAULT_ROOT_ANCHOR: the default root becomes its third ancestor, so tests give
// the start-up flow a default root of their own. Page downloads take their destination from the
// scripted answers too, and log {plugin: "download", command: "choose" | "ended"}. Windows the
// page opens belong to the automation session, so WebDriver lists their handles and can switch to
// them; a page's own file chooser (an `<input type=file>`) in any of them is therefore WebKit's
// automation's to answer, with the files WebDriver sends to the input. TOLMIRA_FRAME_MARKS has each
// window note when chosen elements are first drawn (the window benchmark).

#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "central_api/endpoint.h"
#include "preview_scope/preview_scope.h"
#include "domain/library_error.h"
#include "json/json.h"
#include "library/root.h"
#include "platform/file_ops.h"
#include "platform/glib_ptr.h"
#include "shell/downloads.h"
#include "shell/screen_change.h"
#include "shell/page_scripts.h"
#include "shell/rules.h"
#include "shell/shell.h"
#include "shell/signal.h"
#include "shell/startup_marks.h"

namespace shell {

namespace {

using nlohmann::json;

struct Script {
  std::deque<json> answers;
  json log = json::array();

  void record(const ShellCall& call) {
    log.push_back({{"plugin", call.area}, {"command", call.command}, {"args", call.args}});
  }
  json next_answer(json fallback) {
    if (answers.empty()) return fallback;
    json answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

Script& script() {
  static Script instance;
  return instance;
}

class StandInDialogs final : public Plugin {
 public:
  std::string_view area() const override { return "dialog"; }
  std::string page_script() const override { return std::string(dialog_page_script()); }
  void handle(ShellCall call, ShellServices&) override {
    script().record(call);
    if (call.command == "message") return reply_value(call, nullptr);
    if (call.command == "confirm") {
      json answer = script().next_answer(false);
      return reply_value(call, answer.is_boolean() ? answer : json(false));
    }
    if (call.command == "open" || call.command == "save") return reply_value(call, script().next_answer(nullptr));
    reply_not_supported(call);
  }
};

class StandInOpener final : public Plugin {
 public:
  std::string_view area() const override { return "opener"; }
  std::string page_script() const override { return std::string(opener_page_script()); }
  void handle(ShellCall call, ShellServices&) override {
    if (call.command == "open_url") {
      auto given = call.args.find("url");
      if (given == call.args.end() || !given->is_string()) return reply_error(call, "open_url needs a url");
      std::string url = given->get<std::string>();
      // The same scope as the real opener, so refusals are seen by the tests too.
      if (!opener_url_allowed(url))
        return reply_error(call, "the url \"" + url + "\" is not allowed by the opener's scope");
      script().record(call);
      return reply_value(call, nullptr);
    }
    if (call.command == "reveal_item_in_dir") {
      script().record(call);
      return reply_value(call, nullptr);
    }
    reply_not_supported(call);
  }
};

// The scope step of a library load whose health is ok, on the root as the library would return
// it (canonical).
void open_preview_root(const ShellCall& call, const std::optional<PreviewScopeHost>& host) {
  if (!host) return reply_error(call, "open_preview_root: the preview scope is not attached");
  const json& root = call.args.contains("root") ? call.args["root"] : json();
  if (!root.is_string()) return reply_error(call, "open_preview_root needs a root path");
  const auto canonical = platform::system_file_ops().real_path(root.get<std::string>());
  if (!canonical) return reply_error(call, "open_preview_root: " + canonical.error().message());
  auto moved = preview_scope::commands::scope_after_library_load(host->preview_state, host->preview_access, *canonical);
  if (!moved) return call.reply(false, ::json::write(domain::library_error_to_value(moved.error())));
  reply_value(call, nullptr);
}

// GtkSelectionData has no public constructor; a private selection owned by this process is
// converted locally, without a round trip through the display server.
struct UriOffer {
  std::vector<std::string> uris;
};

void offer_uris(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  auto* offer = static_cast<UriOffer*>(data);
  std::vector<char*> list;
  for (std::string& uri : offer->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

void stop_drag_data(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

gboolean stop_drag_drop(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

// The same signals, in the same order, as a drop from a file manager: the data, then the drop.
// WebKit's own drop handling is held back, since there is no real drag behind the signals.
void drop_uris(const ShellCall& call, ShellServices& services) {
  const json& list = call.args.contains("uris") ? call.args["uris"] : json();
  if (!list.is_array() || list.empty()) return reply_error(call, "drop_uris needs a non-empty uris array");
  auto offer = std::make_unique<UriOffer>();
  for (const json& uri : list) {
    if (!uri.is_string()) return reply_error(call, "drop_uris: every uri must be a string");
    offer->uris.push_back(uri.get<std::string>());
  }
  std::string label = call.window_label;
  if (call.args.contains("label")) {
    if (!call.args["label"].is_string()) return reply_error(call, "drop_uris: label must be a string");
    label = call.args["label"].get<std::string>();
  }
  auto* toplevel = static_cast<GtkWidget*>(services.native_window(label));
  GtkWidget* view = toplevel != nullptr ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr;
  if (view == nullptr || !WEBKIT_IS_WEB_VIEW(view)) return reply_error(call, "drop_uris: no window \"" + label + "\"");

  GtkClipboard* clipboard = gtk_clipboard_get_for_display(gtk_widget_get_display(view),
                                                          gdk_atom_intern_static_string("TOLMIRA_AUTOMATION_DROP"));
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  UriOffer* offered = offer.release();
  if (!gtk_clipboard_set_with_data(
          clipboard, &target, 1, &offer_uris, [](GtkClipboard*, gpointer data) { delete static_cast<UriOffer*>(data); },
          offered)) {
    delete offered;
    return reply_error(call, "drop_uris: the selection could not be owned");
  }
  GtkSelectionData* selection =
      gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
  gtk_clipboard_clear(clipboard);
  if (selection == nullptr) return reply_error(call, "drop_uris: the uri list could not be converted");

  gulong data_guard = g_signal_connect(view, "drag-data-received", G_CALLBACK(&stop_drag_data), nullptr);
  gulong drop_guard = g_signal_connect(view, "drag-drop", G_CALLBACK(&stop_drag_drop), nullptr);
  GdkDragContext* no_context = nullptr;
  g_signal_emit_by_name(view, "drag-data-received", no_context, 0, 0, selection, 0u, 0u);
  gboolean handled = FALSE;
  g_signal_emit_by_name(view, "drag-drop", no_context, 0, 0, 0u, &handled);
  g_signal_handler_disconnect(view, data_guard);
  g_signal_handler_disconnect(view, drop_guard);
  gtk_selection_data_free(selection);
  reply_value(call, nullptr);
}

// The picture of the first frame with the interface as a PNG (TOLMIRA_STARTUP_PROBE_PICTURE names
// the file), so a look at it tells whether that frame is the finished interface.
void save_picture(GdkPixbuf* picture, const char* file) {
  GError* failure = nullptr;
  const bool saved = picture != nullptr && gdk_pixbuf_save(picture, file, "png", &failure, nullptr);
  platform::GErrorPtr error(failure);
  if (!saved) std::fprintf(stderr, "the start-up picture cannot be saved: %s\n", error ? error->message : "no picture");
}

class AutomationControl final : public Plugin {
 public:
  AutomationControl(std::optional<PreviewScopeHost> host, std::function<std::size_t()> held_bytes)
      : host_(std::move(host)), held_bytes_(std::move(held_bytes)) {}
  std::string_view area() const override { return "automation"; }
  bool bypasses_permissions() const override { return true; }
  std::string page_script() const override {
    std::string script;
    if (g_getenv("TOLMIRA_CENTRAL_API_ORIGIN") != nullptr) {
      script += "window.__TOLMIRA_CENTRAL_API_ORIGIN__ = " +
                ::json::write(::json::Value(central_api::endpoint().origin)) + ";\n";
    }
    // The main workspace to show ("library"), so the one automation build tests both workspaces.
    if (const char* workspace = g_getenv("TOLMIRA_AUTOMATION_WORKSPACE"); workspace != nullptr) {
      script += "window.__TOLMIRA_MAIN_WORKSPACE__ = " + ::json::write(::json::Value(std::string(workspace))) + ";\n";
    }
    // Poll periods of the page (TOLMIRA_AUTOMATION_POLL_MS, a whole number of milliseconds), so
    // end-to-end journeys do not wait out the shipped 5 and 10 second periods.
    if (const char* poll = g_getenv("TOLMIRA_AUTOMATION_POLL_MS"); poll != nullptr) {
      const std::string_view text(poll);
      unsigned period = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), period);
      if (error == std::errc() && end == text.data() + text.size() && period > 0) {
        script += "window.__TOLMIRA_POLL_MS__ = " + std::to_string(period) + ";\n";
      }
    }
    // For the start-up benchmark (TOLMIRA_STARTUP_PROBE set): the page reports the first frame
    // that shows the interface (the mount element has content; a window whose modules arrive in
    // pieces paints empty frames before it), with when, on the page's clock, the document was
    // read and parsed, the interface went in and the rendering update that draws it began (its
    // first animation-frame callback), so the benchmark can tell where the time went.
    if (g_getenv("TOLMIRA_STARTUP_PROBE") != nullptr) {
      script +=
          "(() => {"
          "const report = (shown) => requestAnimationFrame(() => { const update = performance.now();"
          "requestAnimationFrame(() => {"
          "const nav = performance.getEntriesByType(\"navigation\")[0];"
          "window.__TOLMIRA__ && window.__TOLMIRA__.invoke(\"plugin:automation|first_render\", {"
          "origin: performance.timeOrigin, frame: performance.now(), shown, update,"
          "document: nav ? nav.responseEnd : null, parsed: nav ? nav.domContentLoadedEventStart : null,"
          "loaded: nav && nav.loadEventStart > 0 ? nav.loadEventStart : null});"
          "}); });"
          "const filled = () => { const root = document.getElementById(\"root\");"
          "return root !== null && root.childElementCount > 0; };"
          "const observer = new MutationObserver(() => {"
          "if (!filled()) return; observer.disconnect(); report(performance.now()); });"
          "observer.observe(document, { childList: true, subtree: true });"
          "})();\n";
    }
    // For the window benchmark (TOLMIRA_FRAME_MARKS, a JSON object of names and CSS selectors):
    // each window notes, under window.__TOLMIRA_FRAME_MARKS__, the wall-clock time of the first
    // frame in which each selector matches, so a benchmark can time a window from the click that
    // opened it, whatever window it is.
    if (const char* marks = g_getenv("TOLMIRA_FRAME_MARKS"); marks != nullptr) {
      const json selectors = json::parse(marks, nullptr, false);
      if (selectors.is_object()) {
        script +=
            "(() => {"
            "const selectors = " +
            selectors.dump() +
            ";"
            "const seen = {}; Object.defineProperty(window, \"__TOLMIRA_FRAME_MARKS__\", { value: seen });"
            "const look = () => { for (const [name, selector] of Object.entries(selectors)) {"
            "if (name in seen || seen[\"pending:\" + name] || !document.querySelector(selector)) continue;"
            "seen[\"pending:\" + name] = true;"
            "requestAnimationFrame((time) => { seen[name] = performance.timeOrigin + time; });"
            "} };"
            "new MutationObserver(look).observe(document, { childList: true, subtree: true });"
            "})();\n";
      }
    }
    return script;
  }
  void handle(ShellCall call, ShellServices& services) override {
    if (call.command == "open_preview_root") return open_preview_root(call, host_);
    if (call.command == "drop_uris") return drop_uris(call, services);
    if (call.command == "first_render") {
      auto* window = static_cast<GtkWidget*>(services.native_window(call.window_label));
      when_screen_changes(window, screen_patience_ms, [timing = std::move(call.args)](ScreenChange change) mutable {
        if (const char* picture = g_getenv("TOLMIRA_STARTUP_PROBE_PICTURE"); picture != nullptr) {
          save_picture(change.picture.get(), picture);
        }
        timing["screen"] = {{"changed", change.changed}, {"waited", change.waited_ms}};
        timing["native"] = startup_marks_json();
        std::printf("first-render %s\n", timing.dump().c_str());
        std::fflush(stdout);
        gtk_main_quit();
      });
      reply_value(call, nullptr);
      return;
    }
    if (call.command == "push_answers") {
      json answers = call.args.value("answers", json::array());
      if (!answers.is_array()) return reply_error(call, "push_answers needs an answers array");
      for (json& answer : answers) script().answers.push_back(std::move(answer));
      return reply_value(call, nullptr);
    }
    if (call.command == "held_byte_lists") {
      return reply_value(call, held_bytes_ ? held_bytes_() : std::size_t{0});
    }
    if (call.command == "take_log") {
      json log = std::move(script().log);
      script().log = json::array();
      return reply_value(call, log);
    }
    reply_not_supported(call);
  }

 private:
  // Refers to start-up's state, which outlives the shell and its plug-ins.
  std::optional<PreviewScopeHost> host_;
  std::function<std::size_t()> held_bytes_;  // the shell's, which outlives its plug-ins
};

class WebDriverSupport final : public AutomationSupport {
 public:
  WebDriverSupport(std::string name, std::string version) : name_(std::move(name)), version_(std::move(version)) {}

  void attach(void* web_context, std::function<void*()> create_main_view) override {
    create_ = std::move(create_main_view);
    auto* context = static_cast<WebKitWebContext*>(web_context);
    webkit_web_context_set_automation_allowed(context, TRUE);
    connect_borrowed<&WebDriverSupport::on_started>(context, "automation-started", this);
  }
  // Started by WebKitWebDriver (which sets the inspector server), the main window waits for the
  // session; started by hand or by the benchmark, it opens at once.
  bool defers_main_window() const override { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }
  std::unique_ptr<Plugin> control_plugin() override { return std::make_unique<AutomationControl>(host_, held_bytes_); }
  void attach_host(PreviewScopeHost host) override { host_.emplace(host); }
  void attach_byte_lists(std::function<std::size_t()> held_bytes) override { held_bytes_ = std::move(held_bytes); }

 private:
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, WebDriverSupport* self) {
    platform::OwnedPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), self->name_.c_str());
    webkit_application_info_set_version(info.get(), 0, 1, 0);
    webkit_automation_session_set_application_info(session, info.get());
    connect_borrowed<&WebDriverSupport::on_create_view>(session, "create-web-view", self);
  }
  static WebKitWebView* on_create_view(WebKitAutomationSession*, WebDriverSupport* self) {
    return static_cast<WebKitWebView*>(self->create_());
  }

  std::string name_;
  std::string version_;
  std::function<void*()> create_;
  std::optional<PreviewScopeHost> host_;
  std::function<std::size_t()> held_bytes_;
};

// A page download takes the next scripted answer as its destination (null cancels), and its end
// goes into the log, so a test can wait for the file.
void choose_scripted_destination(WebKitWebView*, const std::string& suggested,
                                 std::function<void(std::optional<std::string>)> answer) {
  script().log.push_back({{"plugin", "download"}, {"command", "choose"}, {"args", {{"suggestedName", suggested}}}});
  json chosen = script().next_answer(nullptr);
  answer(chosen.is_string() ? std::optional<std::string>(chosen.get<std::string>()) : std::nullopt);
}

void log_download_end(WebKitWebView*, const std::string& destination, const std::optional<std::string>& error) {
  script().log.push_back({{"plugin", "download"},
                          {"command", "ended"},
                          {"args", {{"destination", destination}, {"error", error ? json(*error) : json(nullptr)}}}});
}

}  // namespace

DownloadHandlers make_download_handlers() { return DownloadHandlers{&choose_scripted_destination, &log_download_end}; }

std::expected<std::unique_ptr<Plugin>, std::string> make_dialog_plugin() { return std::make_unique<StandInDialogs>(); }
std::expected<std::unique_ptr<Plugin>, std::string> make_opener_plugin() { return std::make_unique<StandInOpener>(); }
std::unique_ptr<AutomationSupport> make_automation_support(std::string_view application_name,
                                                           std::string_view version) {
  central_api::use_test_endpoint_from_environment();
  if (const char* anchor = g_getenv("TOLMIRA_AUTOMATION_DEFAULT_ROOT_ANCHOR"); anchor != nullptr && *anchor != '\0') {
    library::set_default_root_anchor(anchor);
  }
  return std::make_unique<WebDriverSupport>(std::string(application_name), std::string(version));
}

}  // namespace shell
