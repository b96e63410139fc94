/*
 * Runs one synchronous and two asynchronous commands through a table handler and checks which page
 * events come out and under which window label. Each command emits its text argument, a recording
 * sink stores the event, and the reply fulfils a promise the test waits on before it reads the
 * record. The sink is process-wide state, so it is installed first and cleared before the final
 * emit.
 */
#include "command_table/page_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "command_table/command_table.h"
#include "command_table/runtime.h"

namespace {

using Event = std::tuple<std::string, std::string, std::string>;  // window, type, detail

struct Recorded {
  std::mutex mutex;
  std::vector<Event> events;
  // The sink keeps a pointer to this object, which must stay alive and in place while the sink is
  // installed. The lock is needed because emits can come from a worker as well as the test thread.
  void install() {
    command_table::set_page_event_sink([this](const std::string& window, std::string_view type, json::Value detail) {
      std::lock_guard lock(mutex);
      events.emplace_back(window, std::string(type), json::write(detail));
    });
  }
  std::vector<Event> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
};

command_table::CommandTable emitting_table() {
  command_table::CommandTable table;
  for (auto mode : {command_table::Mode::sync, command_table::Mode::async}) {
    table.add(
        mode == command_table::Mode::sync ? "emit_sync" : "emit_async", mode,
        [](std::string text) -> std::expected<std::monostate, std::string> {
          command_table::emit_to_calling_window("tolmira:test", json::Value{{"text", text}});
          return std::monostate{};
        },
        "text");
  }
  return table;
}

// Each call's events reach the window that made it, whichever thread the command runs on, and a
// worker that served one window's call carries no label into the next.
TEST(PageEvents, ReachTheCallingWindowOnlyWhileItsCallRuns) {
  Recorded recorded;
  recorded.install();
  // With a single worker both async calls share a thread, so a label left over from "b" would
  // surface as an extra event for "c".
  auto runtime = std::make_shared<command_table::Runtime>(1, 2, std::chrono::seconds(1));
  command_table::TableHandler handler(std::make_shared<command_table::CommandTable>(emitting_table()), runtime);
  std::vector<std::promise<void>> answered(3);
  // The text is pasted into the JSON unescaped, so it must hold no quotes or backslashes; "a"
  // gives {"text":"a"}.
  auto call = [&](std::string name, std::string window, std::string text, std::size_t index) {
    return command_table::Call{
        std::move(name), R"({"text":")" + text + R"("})", std::move(window),
        command_table::Reply([&answered, index](bool, std::string) { answered[index].set_value(); })};
  };
  ASSERT_TRUE(handler.handle(call("emit_sync", "main", "a", 0)));
  ASSERT_TRUE(handler.handle(call("emit_async", "template-editor-acme", "b", 1)));
  ASSERT_TRUE(handler.handle(call("emit_async", "", "c", 2)));
  for (auto& done : answered)
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Call "c" has an empty window label, so its emit must leave no event.
  EXPECT_EQ(recorded.taken(), (std::vector<Event>{{"main", "tolmira:test", R"({"text":"a"})"},
                                                  {"template-editor-acme", "tolmira:test", R"({"text":"b"})"}}));
  // The sink is still installed here; only the absence of a calling window keeps this event out.
  command_table::emit_to_calling_window("tolmira:test", json::Value{{"text", "outside"}});
  command_table::set_page_event_sink({});
  {
    // The reverse case: a window is set for this scope but no sink exists, so the emit must do
    // nothing.
    const command_table::CallingWindow caller("main");
    command_table::emit_to_calling_window("tolmira:test", json::Value{{"text", "no sink"}});
  }
  EXPECT_EQ(recorded.taken().size(), 2u);
}

}  // namespace
