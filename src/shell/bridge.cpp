/*
 * Turns a page's text message into a command call and wraps the answer as text again. A message is
 * cut into lines, read as a JSON array with its byte lists fetched, then passed to
 * Bridge::dispatch, which sends a plain name to the command handler and a prefixed one through
 * permission, argument reading and a plug-in or built-in lookup. The reply callback moves along
 * that path, so whichever stage holds it gives the answer. Shell calls are refused until attach
 * has supplied an authorizer and a window host.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <utility>

namespace shell {

namespace {

constexpr std::string_view shell_prefix = "plugin:";

}  // namespace

// Newlines separate lines rather than end them: "a\nb" gives text "a" and one list line "b", while
// "a\nb\n" adds a second, empty list line, which read_bridge_message then counts against the
// pointers.
MessageLines split_message_lines(std::string_view message) {
  MessageLines lines;
  std::size_t end = message.find('\n');
  lines.text = message.substr(0, end);
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = message.find('\n', start);
    lines.list_lines.push_back(message.substr(start, end == std::string_view::npos ? end : end - start));
  }
  return lines;
}

std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text,
                                                              std::span<const std::string_view> list_lines,
                                                              const ListSource& lists) {
  const auto malformed = [] { return std::unexpected(std::string("malformed bridge message")); };
  auto message = json::parse(text);
  if (!message || !message->is_array() || message->size() < 2 || message->size() > 3 || !(*message)[0].is_string() ||
      !(*message)[1].is_string()) {
    return malformed();
  }
  // Moves the two strings out of the parsed array instead of copying them; the pointer array at
  // index 2 is left intact for the loop below.
  BridgeMessage read{
      std::move((*message)[0].get_ref<std::string&>()), std::move((*message)[1].get_ref<std::string&>()), {}};
  // Stands in for an absent third element, and is a named local because `pointers` may refer to it
  // until the function returns.
  const json::Value no_pointers = json::Value::array();
  const json::Value& pointers = message->size() == 3 ? (*message)[2] : no_pointers;
  // The counts must agree both ways, so a two-element message followed by a list line is refused
  // too.
  if (!pointers.is_array() || pointers.size() != list_lines.size()) return malformed();
  for (std::size_t i = 0; i < list_lines.size(); ++i) {
    // An empty `lists` function matters only once there is a list to fetch, so callers without
    // byte lists may leave it out.
    if (!pointers[i].is_string() || !lists) return malformed();
    auto bytes = lists(list_lines[i]);
    if (!bytes) return malformed();
    read.args_bytes.push_back(json::ByteList{pointers[i].get<std::string>(), std::move(*bytes)});
  }
  return read;
}

CommandName parse_command_name(std::string_view name) {
  if (!name.starts_with(shell_prefix)) return {CommandName::Kind::program, {}, {}};
  std::string_view rest = name.substr(shell_prefix.size());
  // The first bar divides the name: "plugin:a|b|c" gives area "a" and command "b|c". Either part
  // may come out empty and the kind is still shell.
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return {CommandName::Kind::malformed, {}, {}};
  return {CommandName::Kind::shell, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

// The payload is spliced in unparsed, so it must already be valid JSON. For payload 5 and one list
// with pointer "/a" and line "x" the result is {"ok":true,"value":5,"bytes":["/a"]}, a newline,
// then x.
std::string reply_envelope(bool ok, std::string_view payload, std::span<const ListLine> lists) {
  if (payload.empty()) payload = "null";
  std::string envelope;
  envelope.reserve(payload.size() + 32);
  envelope.append(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":");
  envelope.append(payload);
  if (!lists.empty()) {
    envelope.append(",\"bytes\":[");
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (i != 0) envelope.push_back(',');
      json::append_string(envelope, lists[i].pointer);
    }
    envelope.push_back(']');
  }
  envelope.push_back('}');
  for (const ListLine& list : lists) {
    envelope.push_back('\n');
    envelope.append(list.line);
  }
  return envelope;
}

std::string error_text(std::string_view message) {
  // Compact output keeps the text on one line, and the replace handler substitutes invalid UTF-8,
  // which would otherwise make dump throw.
  return json::Value(std::string(message)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::expected<json::Value, std::string> read_shell_arguments(std::string_view name, std::string_view args_json) {
  auto args = json::parse(args_json);
  if (!args) return std::unexpected("invalid arguments for " + std::string(name) + ": " + args.error().message);
  if (!args->is_object()) return std::unexpected("invalid arguments for " + std::string(name) + ": expected an object");
  return std::move(*args);
}

// Answers to shell calls use the same text form as the JSON the bridge has always written.
void reply_value(const ShellCall& call, const json::Value& value) {
  call.reply(true, value.dump(-1, ' ', false, json::Value::error_handler_t::replace));
}
void reply_error(const ShellCall& call, std::string_view message) { call.reply(false, error_text(message)); }
void reply_not_supported(const ShellCall& call) {
  reply_error(call, "plugin:" + call.area + "|" + call.command + " is not supported by this shell");
}

Bridge::Bridge() = default;
Bridge::~Bridge() = default;

void Bridge::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

void Bridge::set_command_handler(std::unique_ptr<command_table::CommandHandler> handler) {
  handler_ = std::move(handler);
}

void Bridge::attach(WindowHost& windows, Authorizer authorize, AppIdentity app) {
  windows_ = &windows;
  authorize_ = std::move(authorize);
  app_ = std::move(app);
}

// The first match wins, so of two plug-ins with the same area the one added earlier gets the
// calls.
Plugin* Bridge::find_plugin(std::string_view area) const {
  auto found =
      std::find_if(plugins_.begin(), plugins_.end(), [area](const auto& plugin) { return plugin->area() == area; });
  return found == plugins_.end() ? nullptr : found->get();
}

void Bridge::dispatch(std::string_view window_label, std::string name, std::string args_json,
                      command_table::Reply reply, json::ByteLists args_bytes) {
  CommandName parsed = parse_command_name(name);
  if (parsed.kind == CommandName::Kind::malformed) {
    reply(false, error_text(not_found_message(name)));
    return;
  }
  if (parsed.kind == CommandName::Kind::shell) {
    // ShellCall is built without byte lists, so a shell call that carries some is refused here,
    // before the permission check.
    if (!args_bytes.empty()) return reply(false, error_text("malformed bridge message"));
    dispatch_shell(window_label, name, std::move(parsed), args_json, std::move(reply));
    return;
  }
  // The handler takes the reply only when it takes the call; a copy answers the refusal.
  command_table::Reply fallback = reply;
  // `name` is copied into the call, not moved, because the refusal below still needs it. With no
  // handler set, the && stops early and the fallback answers.
  bool taken = handler_ && handler_->handle(command_table::Call{name, std::move(args_json), std::string(window_label),
                                                                std::move(reply), std::move(args_bytes)});
  if (!taken) fallback(false, error_text(not_found_message(name)));
}

void Bridge::dispatch_shell(std::string_view window_label, const std::string& name, CommandName parsed,
                            std::string_view args_json, command_table::Reply reply) {
  Plugin* plugin = find_plugin(parsed.area);
  // Only the test build's control plug-in skips the permission set.
  if (plugin == nullptr || !plugin->bypasses_permissions()) {
    // Without an authorizer the call is refused, so a call that arrives before attach gets "not
    // allowed".
    auto allowed = authorize_ ? authorize_(window_label, name)
                              : std::expected<void, std::string>(std::unexpected(name + " not allowed"));
    if (!allowed) {
      reply(false, error_text(allowed.error()));
      return;
    }
  }
  // Arguments are parsed after the permission check, so a refused call gets the permission error
  // even when its arguments are malformed too.
  auto args = read_shell_arguments(name, args_json);
  if (!args) {
    reply(false, error_text(args.error()));
    return;
  }
  // From here the reply lives in `call`, and later answers must go through it.
  ShellCall call{std::move(parsed.area), std::move(parsed.command), std::move(*args), std::string(window_label),
                 std::move(reply)};
  if (plugin != nullptr) {
    if (windows_ == nullptr) return reply_error(call, "the shell has no windows yet");
    plugin->handle(std::move(call), *windows_);
    return;
  }
  const BuiltinCommand* builtin = find_builtin(call.area, call.command);
  if (builtin == nullptr || windows_ == nullptr) return reply_not_supported(call);
  // The scope holds references to the Bridge's own members, so listener numbers run on across
  // windows.
  BuiltinScope scope{*windows_, app_, next_listener_id_};
  builtin->run(call, scope);
}

}  // namespace shell
