/*
 * Checks that a tool which has not ended does not hold up another command's answer. Both commands
 * go through one TableHandler to fixture tools in a temporary root. Each answer arrives in its own
 * future, so the test can read one while the other is still open.
 */
#include "posting/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "command_table/call.h"
#include "command_table/command_table.h"
#include "command_table/runtime.h"
#include "posting_test_root.h"

namespace {

using namespace std::chrono_literals;
using posting::testing::Root;

struct Answered {
  // Declared before the future, whose initialiser uses it.
  std::shared_ptr<std::promise<std::string>> promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = promise->get_future();
  // The callback shares ownership of the promise, so it stays valid on another thread. It may run
  // once: a second set_value throws.
  command_table::Reply reply() const {
    return [promise = promise](bool ok, std::string json) { promise->set_value((ok ? "ok " : "error ") + json); };
  }
};

// A connection tool waiting minutes for a browser login holds one blocking thread; the other
// commands go on being answered meanwhile, even with only two command workers.
TEST(PostingCommands, AToolThatDoesNotEndLeavesTheOtherCommandsAnswered) {
  Root root({"verify.mjs", "oauth-threads.mjs"});
  root.rules(R"([{"script": "verify.mjs", "waitFor": "release", "stdout": "{\"ok\": true, \"problems\": []}"}])");
  auto table = std::make_shared<command_table::CommandTable>();
  posting::register_commands(*table);
  command_table::TableHandler handler(table, std::make_shared<command_table::Runtime>(2, 16, 1s));
  const std::string args = json::write(json::Value{{"root", root.path().string()}, {"account", "acme"}});

  Answered waiting;
  Answered other;
  ASSERT_TRUE(handler.handle(command_table::Call{"verify_meta_connection", args, "main", waiting.reply()}));
  ASSERT_TRUE(handler.handle(command_table::Call{"connect_threads", args, "main", other.reply()}));
  ASSERT_EQ(other.future.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(other.future.get(), R"(ok {"args":["--account","acme"],"tool":"oauth-threads.mjs"})");
  // A wait of zero only looks: the first tool must still be running after the second has answered.
  EXPECT_EQ(waiting.future.wait_for(0s), std::future_status::timeout);

  // The file named by waitFor lets the first tool end, so it is written only after that look.
  posting::testing::write_file(root.path() / ".fixture" / "release", "");
  ASSERT_EQ(waiting.future.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiting.future.get(), R"(ok {"ok":true,"problems":[]})");
}

}  // namespace
