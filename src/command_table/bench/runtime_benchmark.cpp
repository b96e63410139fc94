// How long a quick asynchronous command takes to be answered while long tool runs are under way:
// the command table's handler with the program's own runtime, N asynchronous commands that each
// run `sleep` as a child process on the blocking pool (as a posting tool run or a preview does),
// then one asynchronous command that answers at once. Prints figures; asserts nothing.
//
//   build/runtime_benchmark [long jobs, default 16] [seconds each, default 3]
//
// Goal: the quick answer comes in about the time it takes with no long job at all (well under a
// millisecond), whatever the number of long jobs; a runtime whose waiting tasks hold its workers
// answers it only once a long job ends.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "command_table/command_table.h"
#include "command_table/runtime.h"
#include "platform/process.h"

namespace {

using clock_type = std::chrono::steady_clock;

double milliseconds_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Counts the answers that have arrived and lets the caller wait for a number of them.
struct Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;  // guarded by mutex

  command_table::Reply reply() {
    return [this](bool, std::string) {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      arrived.notify_all();
    };
  }
  void wait_for(int total) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return count >= total; });
  }
};

command_table::Call call(std::string name, command_table::Reply reply) { return command_table::Call{std::move(name), "{}", "main", std::move(reply)}; }

}  // namespace

int main(int argc, char** argv) {
  const int long_jobs = argc > 1 ? std::atoi(argv[1]) : 16;
  const std::string seconds = argc > 2 ? argv[2] : "3";

  auto table = std::make_shared<command_table::CommandTable>();
  table->add("long_tool_run", command_table::Mode::async, [seconds]() -> std::expected<std::string, std::string> {
    auto ran = command_table::run_blocking([&seconds] {
      platform::ProcessLaunch launch;
      launch.program = "/bin/sleep";
      launch.arguments = {seconds};
      return platform::run_process(launch).has_value();
    });
    return std::string(ran && *ran ? "ran" : "failed");
  });
  table->add("quick", command_table::Mode::async, []() -> std::expected<std::string, std::string> { return "quick"; });

  auto runtime = std::make_shared<command_table::Runtime>();
  command_table::TableHandler handler(table, runtime);
  std::printf("workers: %zu; long jobs: %d, each a child process of %s s on the blocking pool\n",
              runtime->worker_count(), long_jobs, seconds.c_str());

  const auto quick_answer = [&] {
    Answers quick;
    const auto start = clock_type::now();
    handler.handle(call("quick", quick.reply()));
    quick.wait_for(1);
    return milliseconds_since(start);
  };

  // Warm the workers up, then the quick command alone.
  static_cast<void>(quick_answer());
  const double alone = quick_answer();

  Answers longs;
  const auto started = clock_type::now();
  for (int i = 0; i < long_jobs; ++i) handler.handle(call("long_tool_run", longs.reply()));
  // Time for every long job to reach its tool run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double behind = quick_answer();
  longs.wait_for(long_jobs);
  const double all_long = milliseconds_since(started);

  std::printf("quick command alone:                 %10.3f ms\n", alone);
  std::printf("quick command behind %3d long jobs:  %10.3f ms\n", long_jobs, behind);
  std::printf("all long jobs answered after:        %10.3f ms\n", all_long);
  std::printf("goal: behind the long jobs within 20 ms, whatever their number (%.3f ms)\n", behind);
  return 0;
}
