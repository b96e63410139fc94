#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace shell {
namespace {

// Turns the default context until nothing is pending, as the event loop would.
void drain_default_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainThread, RunsAtOnceOnTheMainThread) {
  mark_main_thread();
  bool ran = false;
  run_on_main([&ran] { ran = true; });
  EXPECT_TRUE(ran);
}

// No loop is running here, so nobody owns the default context: the worker could take it and run
// the task itself, which for a page answer would touch WebKit off the main thread.
TEST(MainThread, AWorkersTaskWaitsForTheMainThreadEvenWithoutARunningLoop) {
  mark_main_thread();
  drain_default_context();
  const std::thread::id main_id = std::this_thread::get_id();
  std::optional<std::thread::id> ran_on;
  bool worker_saw_main = true;
  std::thread worker([&] {
    worker_saw_main = on_main_thread();
    run_on_main([&ran_on] { ran_on = std::this_thread::get_id(); });
  });
  worker.join();
  EXPECT_FALSE(worker_saw_main);
  EXPECT_FALSE(ran_on.has_value()) << "the task ran on the worker";
  drain_default_context();
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, main_id);
}

}  // namespace
}  // namespace shell
