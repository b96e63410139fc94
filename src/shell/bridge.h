#pragma once
// The page bridge without GTK: what a page's message means, who may call what, where a call goes and
// how its answer is wrapped for the page script. The GTK side hands every message here and carries
// the answer back; everything in this header can be tested without a window.
//
// A call travels: page script -> read_bridge_message -> Bridge::dispatch -> the command table (a
// program command) or, for "plugin:AREA|COMMAND", the authorizer, the strict argument reader and a
// plug-in or a built-in area -> command_table::Reply -> reply_envelope -> page script.
//
// Large byte lists of a program command's arguments and answer travel beside the JSON text
// ("json/byte_lists.h"): the page script takes them out of its argument object and puts the
// answer's back, so callers see plain arrays of numbers either way. A message and an answer are
// lines: the JSON text, then one line per list that says where its bytes are (a handle of the
// shell's byte store, "shell/byte_store.h").

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/byte_lists.h"
#include "json/json.h"
#include "command_table/call.h"
#include "shell/shell.h"

namespace shell {

// One message of the page script: the command name, the argument object as the JSON text that
// JSON.stringify wrote (handed on to the command table unparsed) and the byte lists taken out of it.
struct BridgeMessage {
  std::string name;
  std::string args_json;
  json::ByteLists args_bytes;
};

// Gives the bytes a list's line names, or nullopt when it names none.
using ListSource = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view line)>;

// Reads the page's message: `text` is the JSON text of [name, argsText] or of
// [name, argsText, [pointer, ...]], read with the program's strict reader, and `list_lines` holds
// one line per pointer, naming the bytes of the list that belongs there (`lists` gives them).
// Anything else is refused with "malformed bridge message".
[[nodiscard]] std::expected<BridgeMessage, std::string> read_bridge_message(
    std::string_view text, std::span<const std::string_view> list_lines = {}, const ListSource& lists = {});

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

// One byte list of an answer as the page is told of it: its pointer, and the line that says where
// its bytes are.
struct ListLine {
  std::string pointer;
  std::string line;
};

// What the page script unwraps: {"ok":true,"value":PAYLOAD} or {"ok":false,"error":PAYLOAD}, with
// PAYLOAD exactly the JSON text of the answer ("null" when the answer is empty), and, when the
// answer has byte lists beside it, "bytes": their pointers, followed by one line per list in the
// same order.
[[nodiscard]] std::string reply_envelope(bool ok, std::string_view payload, std::span<const ListLine> lists = {});

// A page message split into its lines: the JSON text and the lists' lines after it. The views
// point into `message`.
struct MessageLines {
  std::string_view text;
  std::vector<std::string_view> list_lines;
};
[[nodiscard]] MessageLines split_message_lines(std::string_view message);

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
  void set_command_handler(std::unique_ptr<command_table::CommandHandler> handler);
  // Given by the shell before the first call; `windows` outlives every call.
  void attach(WindowHost& windows, Authorizer authorize, AppIdentity app);

  [[nodiscard]] Plugin* find_plugin(std::string_view area) const;
  [[nodiscard]] std::span<const std::unique_ptr<Plugin>> plugins() const { return plugins_; }

  // Answers `reply` exactly once, now or later (a program command or a plug-in may answer from
  // another thread; the shell's reply carries that answer to the main thread). Byte lists go only
  // to program commands; a shell command's arguments are plain text.
  void dispatch(std::string_view window_label, std::string name, std::string args_json, command_table::Reply reply,
                json::ByteLists args_bytes = {});

 private:
  void dispatch_shell(std::string_view window_label, const std::string& name, CommandName parsed,
                      std::string_view args_json, command_table::Reply reply);

  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<command_table::CommandHandler> handler_;
  WindowHost* windows_ = nullptr;
  Authorizer authorize_;
  AppIdentity app_;
  std::uint64_t next_listener_id_ = 1;
};

}  // namespace shell
