/*
 * Checks the page bridge from message text to answer, with windows, plug-ins and the program's
 * command handler replaced by recording fakes. The plain tests feed the parsing and formatting
 * functions directly: command names, bridge messages with byte lists, shell arguments, reply
 * envelopes and window options. The fixture tests send a call through `Bridge::dispatch`, which
 * passes a program name to the handler and a shell name, once authorized, to a plug-in or a
 * built-in area. Refusals are compared by their exact text, so a reworded message fails here. The
 * last test ties the table of built-in commands to the permission set.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_table/permissions.h"

namespace shell {
namespace {

using json::Value;

// The program's windows as the built-in areas see them, recording what they are asked to do.
class FakeWindows final : public WindowHost {
 public:
  // Label to title. The map's order is what the window lists answer, so "ai-chat-acme" comes
  // before "main"; `std::less<>` lets a `string_view` label be looked up without building a
  // string.
  std::map<std::string, std::string, std::less<>> titles{{"main", "TOLMIRA Studio"}, {"ai-chat-acme", "AI"}};
  std::vector<std::string> log;
  std::vector<WindowOptions> created;

  // The fake's own address merely stands for "there is a window": `EchoPlugin` compares it with
  // nullptr. It is no GtkWindow and must not be used as one.
  void* native_window(std::string_view label) override { return titles.contains(label) ? this : nullptr; }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, title] : titles) labels.push_back(label);
    return labels;
  }
  bool show_window(std::string_view label) override { return record("show " + std::string(label), label); }
  bool focus_window(std::string_view label) override { return record("focus " + std::string(label), label); }
  std::optional<std::string> window_title(std::string_view label) override {
    auto found = titles.find(label);
    if (found == titles.end()) return std::nullopt;
    return found->second;
  }
  // Refuses a label that is taken and otherwise adds the window to `titles`, so a second creation
  // with the same label fails. Creations are kept in `created` and leave no entry in `log`.
  std::expected<void, std::string> create_window(WindowOptions options) override {
    if (titles.contains(options.label))
      return std::unexpected("a window labelled \"" + options.label + "\" already exists");
    created.push_back(options);
    titles.emplace(options.label, options.title);
    return {};
  }
  // An empty label addresses every window and is logged as "*", which keeps a broadcast apart from
  // an event sent to one label. The label is not checked against `titles`.
  void dispatch_event(std::string_view label, std::string_view type, const Value& detail) override {
    log.push_back("event " + std::string(label.empty() ? "*" : label) + " " + std::string(type) + " " +
                  json::write(detail));
  }

 private:
  // Logs only what reached a known window. For an unknown label the false result is what becomes
  // the "not found" answer, and the log stays empty.
  bool record(std::string entry, std::string_view label) {
    if (!titles.contains(label)) return false;
    log.push_back(std::move(entry));
    return true;
  }
};

// A plug-in that answers with what it was given.
class EchoPlugin final : public Plugin {
 public:
  // `bypass` decides whether calls to this area skip the authorizer, so one class plays both a
  // guarded plug-in and the automation build's control plug-in.
  EchoPlugin(std::string area, bool bypass) : area_(std::move(area)), bypass_(bypass) {}
  std::string_view area() const override { return area_; }
  bool bypasses_permissions() const override { return bypass_; }
  void handle(ShellCall call, ShellServices& services) override {
    Value seen = {{"command", call.command},
                  {"args", call.args},
                  {"window", call.window_label},
                  {"native", services.native_window(call.window_label) != nullptr}};
    reply_value(call, seen);
  }

 private:
  std::string area_;
  bool bypass_;
};

// Takes the names it knows and answers with the argument text it was handed, unparsed.
class FakeHandler final : public command_table::CommandHandler {
 public:
  std::vector<command_table::Call> calls;
  bool handle(command_table::Call call) override {
    // False means the name is not served here and the reply is left untouched; the bridge then
    // gives the "Command ... not found" answer itself.
    if (call.name != "tolmira_project_sessions") return false;
    // The reply must come before the next line, which moves the call away together with its reply,
    // argument text and byte lists.
    call.reply(true, call.args_json, call.args_bytes);
    calls.push_back(std::move(call));
    return true;
  }
};

// One answer as the page would get it: `json` is the payload text, not yet wrapped in an envelope.
// Equality compares that text, so key order and spacing count.
struct Answer {
  bool ok = false;
  std::string json;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// Lets GoogleTest print an answer in a failure message in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.json;
}

class BridgeTest : public testing::Test {
 protected:
  BridgeTest() {
    bridge.add_plugin(std::make_unique<EchoPlugin>("dialog", false));
    bridge.add_plugin(std::make_unique<EchoPlugin>("automation", true));
    auto fake = std::make_unique<FakeHandler>();
    // The raw pointer is taken before ownership moves to the bridge. It stays usable because
    // moving a `unique_ptr` leaves the object where it is, and the bridge lives as long as the
    // fixture.
    handler = fake.get();
    bridge.set_command_handler(std::move(fake));
    bridge.attach(
        windows,
        [](std::string_view label, std::string_view name) {
          return command_table::authorize(command_table::program_permissions(), label, name);
        },
        AppIdentity{"TOLMIRA Studio", "0.1.0", "studio.tolmira.desktop"});
  }

  // Every call is answered exactly once, and synchronously by everything these tests reach.
  Answer call(std::string name, std::string args = "{}", std::string label = "main") {
    // A vector rather than a single answer, so that a missing or a doubled reply shows in the
    // count. The callback refers to this local, so a command that replies after `dispatch` has
    // returned must not be tested through this helper.
    std::vector<Answer> answers;
    EXPECT_NO_THROW(bridge.dispatch(label, name, std::move(args), [&answers](bool ok, std::string json) {
      answers.push_back({ok, std::move(json)});
    }));
    EXPECT_EQ(answers.size(), 1u) << name;
    // With no reply the default answer has an empty payload. That equals no `error(...)` value,
    // since an error payload has at least its two quotes.
    return answers.empty() ? Answer{} : answers.front();
  }

  // Declared before `bridge` and so destroyed after it: the bridge is attached to these windows
  // and must not outlive them.
  FakeWindows windows;
  FakeHandler* handler = nullptr;
  Bridge bridge;
};

// The expected refusal for a message. The payload is a JSON string, so error("x") holds the three
// characters "x" with the quotes included.
Answer error(std::string_view message) { return {false, error_text(message)}; }

// The prefix "plugin:" is matched with its case, and the first bar after it ends the area:
// "plugin:a|b|c" gives area "a" and command "b|c". An empty area or command still counts as a
// shell name; the prefix without a bar is malformed.
TEST(CommandNames, SplitsShellNamesFromProgramNames) {
  using Kind = CommandName::Kind;
  struct Case {
    std::string_view name;
    Kind kind;
    std::string_view area;
    std::string_view command;
  };
  const Case cases[] = {
      {"tolmira_project_sessions", Kind::program, "", ""},
      {"Plugin:app|name", Kind::program, "", ""},
      {"", Kind::program, "", ""},
      {"plugin:dialog|open", Kind::shell, "dialog", "open"},
      {"plugin:|name", Kind::shell, "", "name"},
      {"plugin:app|", Kind::shell, "app", ""},
      {"plugin:a|b|c", Kind::shell, "a", "b|c"},
      {"plugin:dialog", Kind::malformed, "", ""},
      {"plugin:", Kind::malformed, "", ""},
  };
  for (const Case& c : cases) {
    CommandName parsed = parse_command_name(c.name);
    EXPECT_EQ(parsed.kind, c.kind) << c.name;
    EXPECT_EQ(parsed.area, c.area) << c.name;
    EXPECT_EQ(parsed.command, c.command) << c.name;
  }
}

TEST(BridgeMessages, TakesOnlyANameAndAnArgumentText) {
  auto read = read_bridge_message(R"(["plugin:app|name","{\"a\":[1,2.5]}"])");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, "plugin:app|name");
  // The arguments travel as a JSON text inside the JSON array. Reading the message undoes just the
  // outer string escaping and leaves the inner text, here with its 2.5, for the command to parse.
  EXPECT_EQ(read->args_json, R"({"a":[1,2.5]})");

  // The array must hold exactly two strings, with nothing before or after it: a byte order mark,
  // trailing text and invalid UTF-8 are refused too. The error is the same for every case and does
  // not say which rule was broken.
  for (const char* text : {"", "null", "\"plugin:app|name\"", R"(["a"])", R"(["a","{}","x"])", R"([1,"{}"])",
                           R"(["a",{}])", R"(["a","{}"] x)", "\xEF\xBB\xBF[\"a\",\"{}\"]", "[\"a\xFF\",\"{}\"]"}) {
    auto refused = read_bridge_message(text);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_EQ(refused.error(), "malformed bridge message") << text;
  }
}

TEST(BridgeMessages, ByteListsComeBesideTheTextNamedByTheirLines) {
  // A source that knows two lines.
  const std::map<std::string, std::vector<std::uint8_t>, std::less<>> known = {{"h1", {0, 1, 2, 250, 255}}, {"h2", {}}};
  // A missing result means the line names no list, which is different from a list that exists and
  // is empty, as "h2" is.
  const ListSource lists = [&known](std::string_view line) -> std::optional<std::vector<std::uint8_t>> {
    auto found = known.find(line);
    if (found == known.end()) return std::nullopt;
    return found->second;
  };
  const std::string message =
      R"(["send","{\"request\":{\"body\":null,\"x\":[null]}}",["/request/body","/request/x/0"]])"
      "\nh1\nh2";
  // The list lines are views into `message`, so the message has to outlive them.
  const MessageLines lines = split_message_lines(message);
  EXPECT_EQ(lines.list_lines, (std::vector<std::string_view>{"h1", "h2"}));
  auto read = read_bridge_message(lines.text, lines.list_lines, lists);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->args_json, R"({"request":{"body":null,"x":[null]}})");
  // Pointers and lines pair by position: "/request/body" takes the five bytes of "h1" and
  // "/request/x/0" the empty list of "h2". The argument text keeps its null at both places; the
  // bytes stay beside it.
  EXPECT_EQ(read->args_bytes, (json::ByteLists{{"/request/body", {0, 1, 2, 250, 255}}, {"/request/x/0", {}}}));

  // The number of lines must equal the number of pointers, and each line must be known to the
  // source. A final line break counts as one more, empty line, so a sender must not end the
  // message with one.
  const std::vector<std::string> refused = {
      R"(["send","{}",["/a"]])",          // a pointer without its line
      R"(["send","{}"])"
      "\nh1",          // a line without its pointer
      R"(["send","{}",[]])"
      "\nh1",
      R"(["send","{}",[1]])"
      "\nh1",      // a pointer that is not text
      R"(["send","{}","/a"])"
      "\nh1",
      R"(["send","{}",["/a"]])"
      "\nh3",   // a line that names no bytes
      R"(["send","{}",["/a"]])"
      "\nh1\n", // one line too many
  };
  for (const std::string& text : refused) {
    const MessageLines parts = split_message_lines(text);
    auto answer = read_bridge_message(parts.text, parts.list_lines, lists);
    ASSERT_FALSE(answer.has_value()) << text;
    EXPECT_EQ(answer.error(), "malformed bridge message");
  }
  // Without a source no line is taken.
  const MessageLines parts = split_message_lines(message);
  EXPECT_FALSE(read_bridge_message(parts.text, parts.list_lines).has_value());
}

TEST(BridgeMessages, ShellArgumentsAreReadStrictly) {
  auto read = read_shell_arguments("plugin:window|show", R"({"label":"main","n":18446744073709551615})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["label"], "main");
  // The number is 2^64 - 1, the largest unsigned 64-bit value. Reading it as a signed integer or a
  // double would lose it.
  EXPECT_TRUE((*read)["n"].is_number_unsigned());

  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Columns count bytes from 1 and point at the offending one: in the trailing text case the
  // object fills 16 bytes, a space is the 17th and the second brace the 18th. The text with the
  // NUL needs its length of 15 spelled out, or the view would end at the NUL.
  const Case cases[] = {
      {"[]", "invalid arguments for plugin:window|show: expected an object"},
      {"\"main\"", "invalid arguments for plugin:window|show: expected an object"},
      {"null", "invalid arguments for plugin:window|show: expected an object"},
      {"", "invalid arguments for plugin:window|show: EOF while parsing a value at line 1 column 0"},
      {"{\"label\":\"main\"} {}", "invalid arguments for plugin:window|show: trailing characters at line 1 column 18"},
      {"{\"label\":\"ma\xC3\"}",
       "invalid arguments for plugin:window|show: invalid unicode code point at line 1 column 13"},
      {std::string_view("{\"label\":\"a\0b\"}", 15),
       "invalid arguments for plugin:window|show: control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 12"},
  };
  for (const Case& c : cases) {
    auto refused = read_shell_arguments("plugin:window|show", c.text);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_EQ(refused.error(), c.error) << c.text;
  }
  // The 200 brackets go well past the nesting limit. The column follows from the text: five
  // characters for `{"a":` plus 127 brackets make 132.
  std::string deep(200, '[');
  auto too_deep = read_shell_arguments("plugin:window|show", "{\"a\":" + deep + std::string(200, ']') + "}");
  ASSERT_FALSE(too_deep.has_value());
  // The object is the first level, so the 127th bracket after `{"a":` opens the 128th.
  EXPECT_EQ(too_deep.error(),
            "invalid arguments for plugin:window|show: recursion limit exceeded at line 1 column 132");
}

TEST(BridgeMessages, TheEnvelopeCarriesThePayloadBytesUnchanged) {
  // The payload is pasted in as text. Parsing and writing it again could reorder "b" and "a" or
  // change how 1.0 is written.
  EXPECT_EQ(reply_envelope(true, R"({"b":1,"a":[1.0]})"), R"({"ok":true,"value":{"b":1,"a":[1.0]}})");
  EXPECT_EQ(reply_envelope(false, R"("Command x not found")"), R"({"ok":false,"error":"Command x not found"})");
  // An empty payload becomes null, since nothing after the colon would leave the envelope invalid
  // JSON.
  EXPECT_EQ(reply_envelope(true, ""), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(false, ""), R"({"ok":false,"error":null})");
  // Byte lists beside the answer: their pointers, in the order their texts follow the envelope.
  const std::vector<ListLine> lists = {{"/body", "h1"}, {"/parts/0", "h2"}};
  EXPECT_EQ(reply_envelope(true, R"({"body":null,"parts":[null]})", lists),
            R"({"ok":true,"value":{"body":null,"parts":[null]},"bytes":["/body","/parts/0"]})"
            "\nh1\nh2");
  // Quotes and line breaks are escaped, while characters outside ASCII stay as they are. The
  // escaped line break matters because a raw one separates the list lines from the envelope.
  EXPECT_EQ(error_text("「失敗」\n\"x\""), R"("「失敗」\n\"x\"")");
}

TEST_F(BridgeTest, ProgramCommandsGoToTheTableWithTheirArgumentTextUnparsed) {
  // The space after the comma survives, which shows that the text was not parsed and rewritten on
  // its way. The window "other" has no permissions and is unknown to the fake windows, yet its
  // call arrives.
  EXPECT_EQ(call("tolmira_project_sessions", R"({"b":1, "a":2})", "other"), (Answer{true, R"({"b":1, "a":2})"}));
  ASSERT_EQ(handler->calls.size(), 1u);
  EXPECT_EQ(handler->calls[0].window_label, "other");

  // Program commands need no permission entry; names nobody serves are refused by name.
  EXPECT_EQ(call("no_such_command"), error("Command no_such_command not found"));
  EXPECT_EQ(call("TOLMIRA_PROJECT_SESSIONS"), error("Command TOLMIRA_PROJECT_SESSIONS not found"));
  // A malformed shell name gets the same answer as an unknown command and not a permission
  // refusal.
  EXPECT_EQ(call("plugin:app"), error("Command plugin:app not found"));
}

TEST_F(BridgeTest, ByteListsGoToProgramCommandsOnly) {
  std::vector<std::pair<Answer, json::ByteLists>> answers;
  // An ordinary two-argument callback has no place for byte lists; this form of reply receives
  // them as a third argument.
  const auto keep = command_table::Reply::with_byte_lists([&answers](bool ok, std::string json, json::ByteLists bytes) {
    answers.push_back({Answer{ok, std::move(json)}, std::move(bytes)});
  });
  bridge.dispatch("main", "tolmira_project_sessions", R"({"body":null})", keep, {{"/body", {7, 8}}});
  ASSERT_EQ(handler->calls.size(), 1u);
  EXPECT_EQ(handler->calls[0].args_bytes, (json::ByteLists{{"/body", {7, 8}}}));
  // The window "main" may call this command, so the refusal is due to the byte list alone: shell
  // commands take none.
  bridge.dispatch("main", "plugin:app|name", R"({"body":null})", keep, {{"/body", {7, 8}}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].second, (json::ByteLists{{"/body", {7, 8}}}));
  EXPECT_EQ(answers[1].first, error("malformed bridge message"));
}

TEST_F(BridgeTest, ShellCommandsAreAuthorizedByTheCallersWindow) {
  struct Case {
    std::string_view name;
    std::string_view label;
    bool allowed;
  };
  // Permission depends on command and window together: "main" may confirm but not ask. "ai-chat-"
  // passes with nothing after its dash, whereas "main-2" does not pass as "main". No plug-in
  // serves "fs", yet the answer is the permission refusal, so authorization comes before the
  // search for a plug-in.
  const Case cases[] = {
      {"plugin:dialog|confirm", "main", true},
      {"plugin:dialog|confirm", "ai-chat-", true},
      {"plugin:dialog|confirm", "template-editor-acme", true},
      {"plugin:dialog|confirm", "other", false},
      {"plugin:dialog|confirm", "main-2", false},
      {"plugin:dialog|ask", "main", false},
      {"plugin:fs|read_file", "main", false},
      {"plugin:app|name", "other", false},
      // The test build's control plug-in is reachable from any window.
      {"plugin:automation|take_log", "other", true},
  };
  for (const Case& c : cases) {
    Answer answer = call(std::string(c.name), "{}", std::string(c.label));
    EXPECT_EQ(answer.ok, c.allowed) << c.name << " on " << c.label << ": " << answer;
    if (!c.allowed) {
      EXPECT_EQ(answer, error(std::string(c.name) + " not allowed on window \"" + std::string(c.label) + "\""));
    }
  }
  // Authorization comes before the arguments are read.
  EXPECT_EQ(call("plugin:dialog|ask", "not json"), error("plugin:dialog|ask not allowed on window \"main\""));
}

TEST_F(BridgeTest, WithoutAnAuthorizerEveryGuardedShellCommandIsRefused) {
  Bridge bare;
  bare.add_plugin(std::make_unique<EchoPlugin>("automation", true));
  // An empty authorizer refuses instead of letting calls through, and its text names no window.
  // The bypassing plug-in still answers. No command handler is set either, so the program command
  // is not found.
  bare.attach(windows, nullptr, AppIdentity{});
  std::vector<Answer> answers;
  auto keep = [&answers](bool ok, std::string json) { answers.push_back({ok, std::move(json)}); };
  bare.dispatch("main", "plugin:app|name", "{}", keep);
  bare.dispatch("main", "plugin:automation|take_log", "{}", keep);
  bare.dispatch("main", "tolmira_project_sessions", "{}", keep);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], error("plugin:app|name not allowed"));
  EXPECT_TRUE(answers[1].ok);
  EXPECT_EQ(answers[2], error("Command tolmira_project_sessions not found"));
}

TEST_F(BridgeTest, PluginsReceiveTheParsedObjectAndTheShellsServices) {
  Answer answer = call("plugin:dialog|open", R"({"options":{"multiple":true}})");
  ASSERT_TRUE(answer.ok) << answer;
  // Both sides are parsed before the comparison, so neither key order nor spacing matters.
  // "native" is true because the fake windows know "main".
  EXPECT_EQ(
      json::parse(answer.json).value(),
      json::parse(R"({"args":{"options":{"multiple":true}},"command":"open","native":true,"window":"main"})").value());
}

TEST_F(BridgeTest, WrongTypesAnswerAnErrorText) {
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view message;
  };
  // Values are not converted: the width "800" is refused although it reads as a number. An empty
  // event target is refused as well, since an empty label would address every window. The last
  // case has valid options, and its text comes from the window host.
  const Case cases[] = {
      {"plugin:dialog|open", "[]", "invalid arguments for plugin:dialog|open: expected an object"},
      {"plugin:window|show", R"({"label":5})", "plugin:window|show: label must be a string"},
      {"plugin:window|set_focus", R"({"label":["main"]})", "plugin:window|set_focus: label must be a string"},
      {"plugin:window|title", R"({"label":{}})", "plugin:window|title: label must be a string"},
      {"plugin:window|show", R"({"label":"nobody"})", "window \"nobody\" not found"},
      {"plugin:event|emit", R"({"event":7})", "plugin:event|emit needs an event name"},
      {"plugin:event|emit", R"({"event":null})", "plugin:event|emit needs an event name"},
      {"plugin:event|emit_to", R"({"event":"e","target":3})", "plugin:event|emit_to needs a target label"},
      {"plugin:event|emit_to", R"({"event":"e","target":{"kind":"AnyLabel","label":7}})",
       "plugin:event|emit_to needs a target label"},
      {"plugin:event|emit_to", R"({"event":"e","target":""})", "plugin:event|emit_to needs a target label"},
      {"plugin:event|emit_to", R"({"event":"e"})", "plugin:event|emit_to needs a target label"},
      {"plugin:webview|create_webview_window", R"({"options":null})", "create_webview_window needs an options object"},
      {"plugin:webview|create_webview_window", R"({"options":"main"})",
       "create_webview_window needs an options object"},
      {"plugin:webview|create_webview_window", R"({"options":{"label":"x","width":"800"}})",
       "create_webview_window: invalid window options"},
      {"plugin:webview|create_webview_window", R"({"options":{"label":"main"}})",
       "a window labelled \"main\" already exists"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(std::string(c.name), std::string(c.args)), error(c.message)) << c.name << " " << c.args;
  }
  // A refused call must leave nothing behind: no event sent, no window shown or created.
  EXPECT_TRUE(windows.log.empty());
  EXPECT_TRUE(windows.created.empty());
}

TEST_F(BridgeTest, BuiltInAreasAnswerFromTheWindowsAndTheIdentity) {
  struct Case {
    std::string_view name;
    std::string_view args;
    Answer expected;
  };
  // The cases share one bridge and run in order, so the two `listen` calls get the ids 1 and 2.
  // Without a label, or with null, a window command acts on the calling window, here "main".
  const Case cases[] = {
      {"plugin:app|name", "{}", {true, R"("TOLMIRA Studio")"}},
      {"plugin:app|version", "{}", {true, R"("0.1.0")"}},
      {"plugin:app|shell_version", "{}", {true, R"("0.1.0")"}},
      {"plugin:app|identifier", "{}", {true, R"("studio.tolmira.desktop")"}},
      {"plugin:app|supports_multiple_windows", "{}", {true, "true"}},
      {"plugin:window|get_all_windows", "{}", {true, R"(["ai-chat-acme","main"])"}},
      {"plugin:webview|get_all_webviews", "{}", {true, R"(["ai-chat-acme","main"])"}},
      {"plugin:window|title", "{}", {true, R"("TOLMIRA Studio")"}},
      {"plugin:window|title", R"({"label":"ai-chat-acme"})", {true, R"("AI")"}},
      {"plugin:window|show", R"({"label":null})", {true, "null"}},
      {"plugin:window|set_focus", R"({"label":"ai-chat-acme"})", {true, "null"}},
      {"plugin:event|listen", "{}", {true, "1"}},
      {"plugin:event|listen", "{}", {true, "2"}},
      {"plugin:event|unlisten", R"({"id":1})", {true, "null"}},
      {"plugin:event|emit", R"({"event":"saved","payload":{"n":1}})", {true, "null"}},
      {"plugin:event|emit_to", R"({"event":"e2e","target":{"kind":"AnyLabel","label":"main"}})", {true, "null"}},
      {"plugin:event|emit_to", R"({"event":"e2e","target":"ai-chat-acme","payload":[1]})", {true, "null"}},
      {"plugin:menu|new", "{}", error("plugin:menu|new is not supported by this shell")},
      {"plugin:window|is_visible", "{}", error("plugin:window|is_visible is not supported by this shell")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(std::string(c.name), std::string(c.args)), c.expected) << c.name;
  // Only calls that act on a window appear, in call order. An event without a payload carries
  // null, and a target may be an object with a label or the bare label.
  EXPECT_EQ(windows.log, (std::vector<std::string>{
                             "show main",
                             "focus ai-chat-acme",
                             R"(event * tolmira:event {"event":"saved","payload":{"n":1}})",
                             R"(event main tolmira:event {"event":"e2e","payload":null})",
                             R"(event ai-chat-acme tolmira:event {"event":"e2e","payload":[1]})",
                         }));
}

TEST_F(BridgeTest, NewWindowsTakeTheirOptionsWithDefaults) {
  EXPECT_EQ(call("plugin:webview|create_webview_window",
                 R"({"options":{"label":"template-editor-acme","url":"index.html?window=template-editor","title":"T",
                    "width":1000.7,"height":700,"minWidth":640,"center":true,"focus":false,"extra":[]}})"),
            (Answer{true, "null"}));
  EXPECT_EQ(call("plugin:webview|create_webview_window", R"({"options":{"label":"ai-chat-x"}})"),
            (Answer{true, "null"}));
  // Absent options are all defaults; the window set then judges the empty label.
  EXPECT_EQ(call("plugin:webview|create_webview_window", "{}"), (Answer{true, "null"}));
  ASSERT_EQ(windows.created.size(), 3u);
  EXPECT_EQ(windows.created[2].label, "");
  EXPECT_EQ(windows.created[2].url, "index.html");
  const WindowOptions& editor = windows.created[0];
  EXPECT_EQ(editor.url, "index.html?window=template-editor");
  EXPECT_EQ(editor.title, "T");
  // The fraction is dropped: 1000.7 becomes 1000, not 1001.
  EXPECT_EQ(editor.width, 1000);
  EXPECT_EQ(editor.height, 700);
  EXPECT_EQ(editor.min_width, 640);
  // An absent minimum stays unset; it does not turn into 0 or the default height.
  EXPECT_EQ(editor.min_height, std::nullopt);
  EXPECT_TRUE(editor.center);
  EXPECT_FALSE(editor.focus);
  const WindowOptions& chat = windows.created[1];
  EXPECT_EQ(chat.url, "index.html");
  EXPECT_EQ(chat.width, 800);
  EXPECT_EQ(chat.height, 600);
  EXPECT_TRUE(chat.focus);
}

TEST(WindowOptions, SizesOutsideTheRangeAreRefused) {
  // Each text breaks one rule alone, so a failure names the check that let it through. Sizes run
  // from 1 to 100000 inclusive, with 0 and 100001 just outside; true is not a number and 1 is not
  // a boolean.
  for (const char* options :
       {R"({"width":0})", R"({"height":100001})", R"({"minWidth":-5})", R"({"minHeight":true})", R"({"center":"yes"})",
        R"({"focus":1})", R"({"label":7})", R"({"url":[]})", R"({"title":{}})"}) {
    EXPECT_FALSE(window_options_from(json::parse(options).value()).has_value()) << options;
  }
  // Both ends of the range are accepted, and null counts as an absent option.
  for (const char* options : {R"({"width":1})", R"({"height":100000})", R"({"minWidth":null,"title":null})"}) {
    EXPECT_TRUE(window_options_from(json::parse(options).value()).has_value()) << options;
  }
}

// A built-in command missing from the permission set could never be called.
TEST(BuiltinCommands, AreAllReachableThroughThePermissionSet) {
  const auto& permitted = command_table::program_permissions().commands;
  for (const BuiltinCommand& builtin : builtin_commands()) {
    std::string name = "plugin:" + std::string(builtin.area) + "|" + std::string(builtin.command);
    // The binary search relies on the permission list being sorted; an entry out of order could be
    // missed although it is there.
    EXPECT_TRUE(std::binary_search(permitted.begin(), permitted.end(), name)) << name;
    EXPECT_TRUE(std::ranges::find(builtin_areas(), builtin.area) != builtin_areas().end()) << name;
    // Compares addresses, so the lookup must return the table's own entry. A second entry with the
    // same area and command would fail here, because the lookup can return only one of the two.
    EXPECT_EQ(find_builtin(builtin.area, builtin.command), &builtin) << name;
  }
  EXPECT_EQ(find_builtin("window", "close"), nullptr);
  // "dialog" is served by a plug-in, so its commands must not appear among the built-in ones.
  EXPECT_EQ(find_builtin("dialog", "open"), nullptr);
}

}  // namespace
}  // namespace shell
