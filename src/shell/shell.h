#pragma once
// The desktop shell: GTK 3 windows hosting WebKitGTK views on the app origin, the page bridge, the
// shell's own ("plugin:") commands and their plug-ins. This header names no GTK type, so start-up
// code outside the platform layer can assemble a shell.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_table/call.h"
#include "preview_scope/preview_scope.h"
#include "shell/filling_list.h"
#include "shell/web_assets.h"

namespace shell {

// The custom scheme of the app origin "tolmira://localhost".
inline constexpr std::string_view app_scheme = "tolmira";
inline constexpr std::string_view app_origin = "tolmira://localhost";
// Where a page's large byte lists wait on their way through the bridge ("shell/byte_store.h"): POST
// a list's bytes here for its handle; GET here + "/" + the handle for an answer's list, once, when
// there is no media server to fetch it from (`ShellContext::byte_list_base`).
inline constexpr std::string_view byte_list_path = "/.bridge-bytes";
// A list longer than `byte_list_piece` bytes is posted in pieces of that size: the first to
// `byte_list_path` with the whole length in the header `byte_list_length_header`, each further one
// to that path + "/" + the handle, one after another.
inline constexpr std::string_view byte_list_length_header = "X-Byte-List-Length";
inline constexpr std::size_t byte_list_piece = std::size_t{8} << 20;
// The bridge's own message by which a page whose fetch of an answer's list failed asks why, with
// the argument object {"handle": HANDLE}: a list that failed while it filled answers with the
// rejection that the call gives instead (an answer of ok false), any other with null.
inline constexpr std::string_view list_failure_message = "tolmira-bridge:list-failure";

struct WindowOptions {
  std::string label;
  std::string url;  // relative to the app origin ("index.html?window=…")
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool focus = true;
};

// One call of a shell command ("plugin:AREA|COMMAND"), already authorized.
struct ShellCall {
  std::string area;
  std::string command;
  nlohmann::json args;  // always an object
  std::string window_label;
  command_table::Reply reply;  // errors are JSON strings
};

// Replies to a shell call with a JSON value or an error text.
void reply_value(const ShellCall& call, const nlohmann::json& value);
void reply_error(const ShellCall& call, std::string_view message);
void reply_not_supported(const ShellCall& call);

// What the shell offers its plug-ins; main thread only.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // The GtkWindow of a live window, as an opaque pointer (nullptr when the label is unknown).
  virtual void* native_window(std::string_view label) = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view area() const = 0;
  // Script run in every page at document start, before the page's own scripts.
  virtual std::string page_script() const { return {}; }
  // Called on the main thread; must answer `call.reply` exactly once, now or later.
  virtual void handle(ShellCall call, ShellServices& services) = 0;
  // Test-build plug-ins are reachable from any window.
  virtual bool bypasses_permissions() const { return false; }
};

// Decides whether the window `label` may call the shell command `name` ("plugin:dialog|ask");
// the error is the refusal text.
using Authorizer = std::function<std::expected<void, std::string>(std::string_view label, std::string_view name)>;

struct Icon {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct ShellContext {
  const AssetTable* assets = nullptr;
  WindowOptions main_window;
  Icon icon;
  Authorizer authorize;
  std::string product_name;
  std::string version;
  std::string identifier;
  // Base URL of the loopback media server, "" when there is none.
  std::string media_base;
  // Where the page fetches an answer's byte lists from the media server (a handle appended), ""
  // when there is no server: then they come from the app scheme.
  std::string byte_list_base;
};

// The application's preview scope as the automation build's control plug-in moves it; start-up's
// state, which outlives the shell and its plug-ins.
struct PreviewScopeHost {
  preview_scope::commands::PreviewScopeState& preview_state;
  preview_scope::commands::PreviewScopeAccess& preview_access;
};

// Hooks of the automation test build; the shipped program installs none.
class AutomationSupport {
 public:
  virtual ~AutomationSupport() = default;
  // `web_context` is the WebKitWebContext*; `create_main_view` makes (or returns) the main window's
  // view as a view controlled by automation and returns the WebKitWebView*.
  virtual void attach(void* web_context, std::function<void*()> create_main_view) = 0;
  // True when the main window waits for the automation session instead of opening at start-up.
  virtual bool defers_main_window() const = 0;
  // A plug-in through which tests steer the build's stand-ins; added after the others.
  virtual std::unique_ptr<Plugin> control_plugin() = 0;
  // The application's preview scope and file protocol, given before `control_plugin` is asked
  // for, so tests can move the scope as a library load does.
  virtual void attach_host(PreviewScopeHost host) { static_cast<void>(host); }
  // How many bytes the bridge's byte lists hold now, given before `control_plugin` is asked for,
  // so tests can see that a closed window's lists are gone.
  virtual void attach_byte_lists(std::function<std::size_t()> held_bytes) { static_cast<void>(held_bytes); }
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_command_handler(std::unique_ptr<command_table::CommandHandler> handler);
  void set_automation(std::unique_ptr<AutomationSupport> automation);

  // Starts GTK, opens the main window and runs the event loop until the last window closes.
  std::expected<void, std::string> run(ShellContext context);

  // An answer's byte list lent by its handle alone, for the media server's route that hands them
  // to the page (`ShellContext::byte_list_base`), and given back once that route's answer is over,
  // written whole or broken off (`ByteStore::lend_by_handle`); thread-safe.
  [[nodiscard]] std::shared_ptr<const std::vector<std::uint8_t>> lend_byte_list(std::string_view handle);
  void return_byte_list(std::string_view handle, bool delivered);
  // The same for a list that is still filling (an answer's body as it downloads), which the route
  // writes out as it comes; nullptr when there is none. Thread-safe.
  [[nodiscard]] std::shared_ptr<FillingList> take_filling_list(std::string_view handle);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The plug-ins, as start-up adds them. Dialogs and opener have a native form in the shipped
// program and a scripted stand-in in the automation build (same function names, other library).
std::expected<std::unique_ptr<Plugin>, std::string> make_dialog_plugin();
std::expected<std::unique_ptr<Plugin>, std::string> make_http_plugin(std::string_view allowed_origin);
std::expected<std::unique_ptr<Plugin>, std::string> make_opener_plugin();
// nullptr in the shipped program.
std::unique_ptr<AutomationSupport> make_automation_support(std::string_view application_name, std::string_view version);

}  // namespace shell
