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
  void install() {
    lib::set_page_event_sink([this](const std::string& window, std::string_view type, json::Value detail) {
      std::lock_guard lock(mutex);
      events.emplace_back(window, std::string(type), json::write(detail));
    });
  }
  std::vector<Event> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
};

lib::CommandTable emitting_table() {
  lib::CommandTable table;
  for (auto mode : {lib::Mode::sync, lib::Mode::async}) {
    table.add(mode == lib::Mode::sync ? "emit_sync" : "emit_async", mode,
              [](std::string text) -> std::expected<std::monostate, std::string> {
                lib::emit_to_calling_window("tolmira:test", json::Value{{"text", text}});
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
  auto runtime = std::make_shared<lib::Runtime>(1, 2, std::chrono::seconds(1));
  lib::TableHandler handler(std::make_shared<lib::CommandTable>(emitting_table()), runtime);
  std::vector<std::promise<void>> answered(3);
  auto call = [&](std::string name, std::string window, std::string text, std::size_t index) {
    return lib::Call{std::move(name), R"({"text":")" + text + R"("})", std::move(window),
                     lib::Reply([&answered, index](bool, std::string) { answered[index].set_value(); })};
  };
  ASSERT_TRUE(handler.handle(call("emit_sync", "main", "a", 0)));
  ASSERT_TRUE(handler.handle(call("emit_async", "template-editor-acme", "b", 1)));
  ASSERT_TRUE(handler.handle(call("emit_async", "", "c", 2)));
  for (auto& done : answered) ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  EXPECT_EQ(recorded.taken(), (std::vector<Event>{{"main", "tolmira:test", R"({"text":"a"})"},
                                                  {"template-editor-acme", "tolmira:test", R"({"text":"b"})"}}));
  lib::emit_to_calling_window("tolmira:test", json::Value{{"text", "outside"}});
  lib::set_page_event_sink({});
  {
    const lib::CallingWindow caller("main");
    lib::emit_to_calling_window("tolmira:test", json::Value{{"text", "no sink"}});
  }
  EXPECT_EQ(recorded.taken().size(), 2u);
}

}  // namespace
