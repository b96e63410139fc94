// How long a quick asynchronous command takes to be answered while long tool runs are under way:
// the command table's handler with the program's own runtime, N asynchronous commands that each
// run `sleep` as a child process on the blocking pool (as a posting tool run or a preview does),
// then one asynchronous command that answers at once, queued at once behind them and again once
// they have had time to reach their tool runs. Prints figures; asserts nothing. Beside them: when
// the last long job was taken by a worker and when the last tool run began, so a slow answer shows
// whether the queue ahead of it was still draining (every long job needs a thread of its own to
// wait on, so draining grows with their number) or something else held it.
//
//   build/runtime_benchmark [long jobs, default 16] [seconds each, default 3]
//
// Goal: the quick answer comes in about the time it takes with no long job at all (well under a
// millisecond), whatever the number of long jobs; a runtime whose waiting tasks hold its workers
// answers it only once a long job ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// Counts the answers that have arrived, notes when the last one came, and lets the caller wait
// for a number of them.
struct Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;                    // guarded by mutex
  clock_type::time_point last{};    // guarded by mutex

  command_table::Reply reply() {
    return [this](bool, std::string) {
      {
        std::lock_guard lock(mutex);
        ++count;
        last = clock_type::now();
      }
      arrived.notify_all();
    };
  }
  clock_type::time_point wait_for(int total) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return count >= total; });
    return last;
  }
};

command_table::Call call(std::string name, command_table::Reply reply) {
  return command_table::Call{std::move(name), "{}", "main", std::move(reply)};
}

}  // namespace

int main(int argc, char** argv) {
  const int long_jobs = argc > 1 ? std::atoi(argv[1]) : 16;
  const std::string seconds = argc > 2 ? argv[2] : "3";

  // When the last long job was taken by a worker and when the last tool run began, in nanoseconds
  // of the steady clock: how long the queue ahead of a quick command takes to drain.
  std::atomic<std::int64_t> last_taken = 0;
  std::atomic<std::int64_t> last_run = 0;
  const auto mark = [](std::atomic<std::int64_t>& latest) {
    const std::int64_t now = clock_type::now().time_since_epoch().count();
    std::int64_t seen = latest.load();
    while (seen < now && !latest.compare_exchange_weak(seen, now)) {
    }
  };

  auto table = std::make_shared<command_table::CommandTable>();
  table->add("long_tool_run", command_table::Mode::async, [&, seconds]() -> std::expected<std::string, std::string> {
    mark(last_taken);
    auto ran = command_table::run_blocking([&] {
      mark(last_run);
      platform::ProcessLaunch launch;
      launch.program = "/bin/sleep";
      launch.arguments = {seconds};
      return platform::run_process(launch).has_value();
    });
    return std::string(ran && *ran ? "ran" : "failed");
  });
  std::atomic<std::int64_t> quick_ran = 0;  // when a worker last ran the quick command
  table->add("quick", command_table::Mode::async, [&]() -> std::expected<std::string, std::string> {
    quick_ran = clock_type::now().time_since_epoch().count();
    return "quick";
  });

  auto runtime = std::make_shared<command_table::Runtime>();
  command_table::TableHandler handler(table, runtime);
  std::printf("workers: %zu; long jobs: %d, each a child process of %s s on the blocking pool\n",
              runtime->worker_count(), long_jobs, seconds.c_str());

  struct Quick {
    Answers answers;
    clock_type::time_point start;
    void send(command_table::TableHandler& handler) {
      start = clock_type::now();
      handler.handle(call("quick", answers.reply()));
    }
    double wait() { return std::chrono::duration<double, std::milli>(answers.wait_for(1) - start).count(); }
  };
  const auto quick_answer = [&] {
    Quick quick;
    quick.send(handler);
    return quick.wait();
  };

  // Warm the workers up, then the quick command alone.
  static_cast<void>(quick_answer());
  const double alone = quick_answer();

  Answers longs;
  const auto started = clock_type::now();
  for (int i = 0; i < long_jobs; ++i) handler.handle(call("long_tool_run", longs.reply()));
  Quick at_once;
  at_once.send(handler);
  // Time for every long job to reach its tool run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto behind_sent = clock_type::now();
  const double behind = quick_answer();
  const double behind_ran = std::chrono::duration<double, std::milli>(
                                clock_type::time_point(clock_type::duration(quick_ran.load())) - behind_sent)
                                .count();
  const double queued_at_once = at_once.wait();
  longs.wait_for(long_jobs);
  const double all_long = milliseconds_since(started);
  const auto since_start = [&](const std::atomic<std::int64_t>& latest) {
    const auto at = clock_type::time_point(clock_type::duration(latest.load()));
    return std::chrono::duration<double, std::milli>(at - started).count();
  };

  std::printf("quick command alone:                 %10.3f ms\n", alone);
  std::printf("quick command queued at once behind: %10.3f ms\n", queued_at_once);
  std::printf("last long job taken by a worker:     %10.3f ms\n", since_start(last_taken));
  std::printf("last tool run begun:                 %10.3f ms\n", since_start(last_run));
  std::printf("quick command behind %3d long jobs:  %10.3f ms (run by a worker after %.3f ms)\n", long_jobs, behind,
              behind_ran);
  std::printf("all long jobs answered after:        %10.3f ms\n", all_long);
  std::printf("goal: behind the long jobs within 20 ms, whatever their number (%.3f ms)\n", behind);
  return 0;
}
