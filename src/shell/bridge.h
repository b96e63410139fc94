#pragma once
// The page bridge without GTK: what a page's message means, who may call what, where a call goes and
// how its answer is wrapped for the page script. The GTK side hands every message here and carries
// the answer back; everything in this header can be tested without a window.
//
// A call travels: page script -> read_bridge_message -> Bridge::dispatch -> the command table (a
// program command) or, for "plugin:AREA|COMMAND", the authorizer, the strict argument reader and a
// plug-in or a built-in area -> lib::Reply -> reply_envelope -> page script.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "lib/call.h"
#include "shell/shell.h"

namespace shell {

// One message of the page script: the command name and the argument object as the JSON text that
// JSON.stringify wrote, handed on to the command table unparsed.
struct BridgeMessage {
  std::string name;
  std::string args_json;
};

// Reads the page's message, the JSON text of [name, argsText], with the program's strict reader.
// Anything else is refused with "malformed bridge message".
[[nodiscard]] std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text);

// A command name as the page sent it.
struct CommandName {
  enum class Kind {
    program,    // no "plugin:" prefix: the command table's
    shell,      // "plugin:AREA|COMMAND"
    malformed,  // "plugin:" without "|": no such command
  };
  Kind kind = Kind::program;
  std::string area;
  std::string command;
};
[[nodiscard]] CommandName parse_command_name(std::string_view name);

// What the page script unwraps: {"ok":true,"value":PAYLOAD} or {"ok":false,"error":PAYLOAD}, with
// PAYLOAD exactly the JSON text of the answer ("null" when the answer is empty).
[[nodiscard]] std::string reply_envelope(bool ok, std::string_view payload);

// The JSON text of an error message, as every shell refusal answers.
[[nodiscard]] std::string error_text(std::string_view message);

// "Command {name} not found": the answer to a name nobody serves.
[[nodiscard]] std::string not_found_message(std::string_view name);

// The argument object of a shell command, read with the program's strict reader: anything but one
// JSON object is refused with an error text naming the command.
[[nodiscard]] std::expected<json::Value, std::string> read_shell_arguments(std::string_view name,
                                                                           std::string_view args_json);

// The program's identity as the "app" area reports it.
struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// What the built-in areas need of the program's windows: the GTK window set in the program, a
// recording fake in tests. Main thread only.
class WindowHost : public ShellServices {
 public:
  // Labels of the open windows, in byte-wise order.
  virtual std::vector<std::string> window_labels() const = 0;
  // False when no window has the label.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  // nullopt when no window has the label.
  virtual std::optional<std::string> window_title(std::string_view label) = 0;
  // The error is the refusal text (label in use or invalid, address off the app origin).
  virtual std::expected<void, std::string> create_window(WindowOptions options) = 0;
  // Fires a DOM CustomEvent of `type` with `detail` in the window `label`, or in every window when
  // `label` is empty; an unknown label reaches nobody.
  virtual void dispatch_event(std::string_view label, std::string_view type, const json::Value& detail) = 0;
};

// What a built-in command is given besides its call.
struct BuiltinScope {
  WindowHost& windows;
  const AppIdentity& app;
  std::uint64_t& next_listener_id;
};

// One command of a built-in area; `run` answers `call.reply` exactly once.
struct BuiltinCommand {
  std::string_view area;
  std::string_view command;
  void (*run)(const ShellCall& call, BuiltinScope& scope);
};

// The areas the shell serves itself rather than through a plug-in. A command of one of these areas
// that is not in `builtin_commands` answers "not supported".
[[nodiscard]] std::span<const std::string_view> builtin_areas();
// Every built-in command the shell implements, sorted by area and command.
[[nodiscard]] std::span<const BuiltinCommand> builtin_commands();
[[nodiscard]] const BuiltinCommand* find_builtin(std::string_view area, std::string_view command);

// The window options of "plugin:webview|create_webview_window", read from its `options` object.
[[nodiscard]] std::expected<WindowOptions, std::string> window_options_from(const json::Value& options);

// Routes the calls of every window. Main thread only: plug-ins and built-in areas touch GTK.
class Bridge {
 public:
  Bridge();
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_command_handler(std::unique_ptr<lib::CommandHandler> handler);
  // Given by the shell before the first call; `windows` outlives every call.
  void attach(WindowHost& windows, Authorizer authorize, AppIdentity app);

  [[nodiscard]] Plugin* find_plugin(std::string_view area) const;
  [[nodiscard]] std::span<const std::unique_ptr<Plugin>> plugins() const { return plugins_; }

  // Answers `reply` exactly once, now or later (a program command or a plug-in may answer from
  // another thread; the shell's reply carries that answer to the main thread).
  void dispatch(std::string_view window_label, std::string name, std::string args_json, lib::Reply reply);

 private:
  void dispatch_shell(std::string_view window_label, const std::string& name, CommandName parsed,
                      std::string_view args_json, lib::Reply reply);

  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<lib::CommandHandler> handler_;
  WindowHost* windows_ = nullptr;
  Authorizer authorize_;
  AppIdentity app_;
  std::uint64_t next_listener_id_ = 1;
};

}  // namespace shell
