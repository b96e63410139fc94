// The shell's built-in areas. Only what the interface uses is implemented; every other command the
// permission set names answers "not supported". A page may send anything as arguments: a wrong type
// is an error answer, never an exception through GTK's C frames.

#include <algorithm>
#include <array>
#include <string>

#include "shell/bridge.h"

namespace shell {

namespace {

using json::Value;

// The member `key` when present and not null.
const Value* given(const Value& object, std::string_view key) {
  // A missing member, a null one and a non-object all give nullptr. The result points into
  // `object` and is valid only as long as that value is.
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

Value labels_of(const WindowHost& windows) {
  // Starting from an explicit array makes an empty window set answer [] rather than null.
  Value list = Value::array();
  for (std::string& label : windows.window_labels()) list.push_back(std::move(label));
  return list;
}

// ---- app ----

void app_name(const ShellCall& call, BuiltinScope& scope) { reply_value(call, scope.app.product_name); }
void app_version(const ShellCall& call, BuiltinScope& scope) { reply_value(call, scope.app.version); }
void app_identifier(const ShellCall& call, BuiltinScope& scope) { reply_value(call, scope.app.identifier); }
void app_multiple_windows(const ShellCall& call, BuiltinScope&) { reply_value(call, true); }

// ---- window ----

void window_labels(const ShellCall& call, BuiltinScope& scope) { reply_value(call, labels_of(scope.windows)); }

// show, set_focus and title act on the window named by `label`, the caller's own by default.
void window_by_label(const ShellCall& call, BuiltinScope& scope) {
  // Starts from the caller's own window; a `label` that is absent or null leaves it so, and one of
  // another type is an error.
  std::string label = call.window_label;
  if (const Value* named = given(call.args, "label")) {
    if (!named->is_string()) return reply_error(call, "plugin:window|" + call.command + ": label must be a string");
    label = named->get<std::string>();
  }
  // Built before the branch because the title path and the show and focus path both refuse with
  // it.
  const std::string not_found = "window \"" + label + "\" not found";
  if (call.command == "title") {
    auto title = scope.windows.window_title(label);
    if (!title) return reply_error(call, not_found);
    return reply_value(call, *title);
  }
  // Whatever is neither "title" nor "show" focuses the window, so a new table row pointing at this
  // function needs its own branch.
  bool found = call.command == "show" ? scope.windows.show_window(label) : scope.windows.focus_window(label);
  if (!found) return reply_error(call, not_found);
  reply_value(call, nullptr);
}

// ---- webview ----

void webview_create_window(const ShellCall& call, BuiltinScope& scope) {
  // A null `options` is refused like any other non-object; only an absent one means the defaults.
  auto options = call.args.find("options");
  // window_options_from copies what it needs into a WindowOptions, so the temporary made here may
  // end with the statement.
  auto read = window_options_from(options != call.args.end() ? *options : Value::object());
  if (!read) return reply_error(call, read.error());
  auto created = scope.windows.create_window(std::move(*read));
  if (!created) return reply_error(call, created.error());
  reply_value(call, nullptr);
}

// ---- event ----

void event_listen(const ShellCall& call, BuiltinScope& scope) { reply_value(call, scope.next_listener_id++); }
// event_listen hands out 1, 2, 3 and so on without recording anything, so there is nothing to
// remove here and the arguments are not looked at.
void event_unlisten(const ShellCall& call, BuiltinScope&) { reply_value(call, nullptr); }

// emit reaches every window; emit_to names its target by label, as text or as a target object
// {kind, label}.
void event_emit(const ShellCall& call, BuiltinScope& scope) {
  const Value* event = given(call.args, "event");
  if (event == nullptr || !event->is_string()) {
    return reply_error(call, "plugin:event|" + call.command + " needs an event name");
  }
  const Value* payload = given(call.args, "payload");
  // Two-element lists that begin with a string become object members, giving
  // {"event":NAME,"payload":...}. The payload member is present even when the page sent none; it
  // is then null.
  Value detail = {{"event", *event}, {"payload", payload != nullptr ? *payload : Value()}};
  std::string target;
  if (call.command == "emit_to") {
    const Value* named = given(call.args, "target");
    // Narrows a target object to its label, so one check below covers both forms. The object's
    // `kind` plays no part in the choice.
    if (named != nullptr && named->is_object()) named = given(*named, "label");
    // An empty label must be refused because dispatch_event takes it to mean every window, which
    // would turn emit_to into emit.
    if (named == nullptr || !named->is_string() || named->get_ref<const std::string&>().empty()) {
      return reply_error(call, "plugin:event|emit_to needs a target label");
    }
    target = named->get<std::string>();
  }
  // For emit, `target` is still empty here, and that is what makes the event reach every window.
  scope.windows.dispatch_event(target, "tolmira:event", detail);
  reply_value(call, nullptr);
}

constexpr std::array<std::string_view, 9> areas{"app",       "event", "image",   "menu",  "path",
                                                "resources", "tray",  "webview", "window"};

// Rows must stay in the order of `before`; a prefix sorts first, so "emit" precedes "emit_to".
// Commands sharing a function are told apart inside it by call.command, or do the same thing.
constexpr std::array commands{
    BuiltinCommand{"app", "identifier", &app_identifier},
    BuiltinCommand{"app", "name", &app_name},
    BuiltinCommand{"app", "shell_version", &app_version},
    BuiltinCommand{"app", "supports_multiple_windows", &app_multiple_windows},
    BuiltinCommand{"app", "version", &app_version},
    BuiltinCommand{"event", "emit", &event_emit},
    BuiltinCommand{"event", "emit_to", &event_emit},
    BuiltinCommand{"event", "listen", &event_listen},
    BuiltinCommand{"event", "unlisten", &event_unlisten},
    BuiltinCommand{"webview", "create_webview_window", &webview_create_window},
    BuiltinCommand{"webview", "get_all_webviews", &window_labels},
    BuiltinCommand{"window", "get_all_windows", &window_labels},
    BuiltinCommand{"window", "set_focus", &window_by_label},
    BuiltinCommand{"window", "show", &window_by_label},
    BuiltinCommand{"window", "title", &window_by_label},
};

// Orders by area first, then by command within an area. It is constexpr so that the assertion
// below can check the table at compile time, where a misplaced row stops the build.
constexpr bool before(const BuiltinCommand& a, const BuiltinCommand& b) {
  return a.area != b.area ? a.area < b.area : a.command < b.command;
}
static_assert(std::is_sorted(commands.begin(), commands.end(), before), "the table is searched by halving");

}  // namespace

std::span<const std::string_view> builtin_areas() { return areas; }

std::span<const BuiltinCommand> builtin_commands() { return commands; }

const BuiltinCommand* find_builtin(std::string_view area, std::string_view command) {
  // A search key only; its null `run` is compared by nobody and is not returned.
  BuiltinCommand key{area, command, nullptr};
  auto found = std::lower_bound(commands.begin(), commands.end(), key, before);
  // lower_bound gives the first row not before the key, which may be a different command:
  // "window", "hide" lands on "set_focus". The equality test turns such a near miss into nullptr.
  if (found == commands.end() || found->area != area || found->command != command) return nullptr;
  return &*found;
}

std::expected<WindowOptions, std::string> window_options_from(const Value& options) {
  // The refusals name the command, as the page's window library words them.
  constexpr std::string_view command = "create_webview_window";
  if (!options.is_object()) return std::unexpected(std::string(command) + " needs an options object");
  WindowOptions out;
  // The readers below clear this flag instead of returning, so the options are read to the end and
  // one refusal covers whichever of them was wrong.
  bool valid = true;
  const auto text = [&](std::string_view key, std::string& target) {
    if (const Value* value = given(options, key)) {
      if (value->is_string()) target = value->get<std::string>();
      else valid = false;
    }
  };
  const auto size = [&](std::string_view key) -> std::optional<int> {
    const Value* value = given(options, key);
    if (value == nullptr) return std::nullopt;
    // A value that is not a number becomes 0 and so fails the range test along with numbers that
    // are too small.
    double number = value->is_number() ? value->get<double>() : 0;
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. The fraction is then cut off: 800.9 gives 800, while 0.5 is refused.
    if (number < 1 || number > 100000) {
      valid = false;
      return std::nullopt;
    }
    return static_cast<int>(number);
  };
  const auto flag = [&](std::string_view key, bool& target) {
    if (const Value* value = given(options, key)) {
      if (value->is_boolean()) target = value->get<bool>();
      else valid = false;
    }
  };
  text("label", out.label);
  text("url", out.url);
  text("title", out.title);
  // An absent width or height keeps the default from WindowOptions. The minimum sizes below have
  // no such fallback and stay nullopt.
  out.width = size("width").value_or(out.width);
  out.height = size("height").value_or(out.height);
  out.min_width = size("minWidth");
  out.min_height = size("minHeight");
  flag("center", out.center);
  flag("focus", out.focus);
  if (!valid) return std::unexpected(std::string(command) + ": invalid window options");
  // Replaces a url that is still empty, for example one the page sent as an empty string, which
  // passes the type check.
  if (out.url.empty()) out.url = "index.html";
  return out;
}

}  // namespace shell
