#include "command_table/runtime.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/parallel.h"

namespace {

using namespace std::chrono_literals;

// Waits up to a bound for a condition that another thread makes true.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(RunBlocking, GivesTheValueOrTheFailureTextOfAThrowingJob) {
  command_table::Runtime runtime(2, 4, 1s);
  std::promise<std::expected<int, std::string>> value;
  std::promise<std::expected<void, std::string>> failure;
  std::promise<bool> outside_the_runtime;
  ASSERT_TRUE(runtime.spawn([&] {
    value.set_value(command_table::run_blocking([] { return 42; }));
    failure.set_value(command_table::run_blocking([]() -> void { throw std::runtime_error("disk gone"); }));
    // The job is the pool's, not the worker's: work it hands off runs on threads of its own.
    outside_the_runtime.set_value(
        command_table::run_blocking([] { return command_table::Runtime::current(); }).value() == nullptr);
  }));
  EXPECT_EQ(value.get_future().get(), 42);
  EXPECT_EQ(failure.get_future().get(), std::unexpected(std::string("disk gone")));
  EXPECT_TRUE(outside_the_runtime.get_future().get());
}

TEST(RunBlocking, OutsideAWorkerRunsOnAThreadOfItsOwn) {
  EXPECT_EQ(command_table::run_blocking([] { return std::string("x"); }), std::string("x"));
  EXPECT_FALSE(command_table::run_blocking([]() -> int { throw 7; }).has_value());
}

TEST(Runtime, WorkerSurvivesAThrowingTaskAndShutdownDrainsTheQueue) {
  std::atomic<int> done = 0;
  {
    command_table::Runtime runtime(1, 1, 1s);
    ASSERT_TRUE(runtime.spawn([] { throw std::runtime_error("stray"); }));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(runtime.spawn([&] { ++done; }));
  }
  EXPECT_EQ(done, 50);
}

TEST(Runtime, TasksWaitingForBlockingWorkLeaveEveryWorkerToTheOthers) {
  // With one worker no spare is parked when the first task begins to wait: the place goes to a
  // thread started for it. With two, the later places go to spares that waiting threads started.
  for (const std::size_t workers : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(workers);
    command_table::Runtime runtime(workers, 64, 1s);
    // Far more than the workers and than the spares one waiting thread starts: every later long job
    // finds its place through spares that others started.
    const std::size_t long_jobs = 16 * runtime.worker_count();
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> released = false;
    const auto open_gate = [&] {
      if (!released.exchange(true)) release.set_value();
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t waiting = 0;  // guarded by mutex
    std::latch all_done(static_cast<std::ptrdiff_t>(long_jobs));
    for (std::size_t i = 0; i < long_jobs; ++i) {
      ASSERT_TRUE(runtime.spawn([&, gate] {
        static_cast<void>(command_table::run_blocking([&, gate] {
          {
            std::lock_guard lock(mutex);
            ++waiting;
          }
          changed.notify_all();
          gate.wait();
        }));
        all_done.count_down();
      }));
    }
    // The bounds below only turn a runtime without free workers into a failure instead of a hang:
    // once the gate opens, what was held back runs after the long jobs, and the test says so.
    {
      std::unique_lock lock(mutex);
      const bool all = changed.wait_for(lock, 60s, [&] { return waiting == long_jobs; });
      EXPECT_TRUE(all) << "only " << waiting << " of " << long_jobs << " long jobs could start";
    }
    std::promise<bool> quick;
    ASSERT_TRUE(runtime.spawn([&] { quick.set_value(!released.load()); }));
    auto answered = quick.get_future();
    if (answered.wait_for(60s) != std::future_status::ready) open_gate();
    EXPECT_TRUE(answered.get()) << "the quick task ran only once the long jobs had ended";
    open_gate();
    all_done.wait();
    // With the waits over the pool serves on as before, and shuts down with every thread joined.
    std::promise<int> after;
    ASSERT_TRUE(runtime.spawn([&] { after.set_value(command_table::run_blocking([] { return 7; }).value()); }));
    EXPECT_EQ(after.get_future().get(), 7);
  }
}

TEST(Runtime, ShutdownWithTasksParkedOnBlockingWorkServesTheQueueAndWaitsForThem) {
  constexpr int long_jobs = 12;
  constexpr int quick_jobs = 10;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> waiting = 0;
  std::atomic<int> finished = 0;
  std::atomic<int> quick = 0;
  std::thread shutdown;
  {
    auto runtime = std::make_unique<command_table::Runtime>(2, 64, 1s);
    for (int i = 0; i < long_jobs; ++i) {
      ASSERT_TRUE(runtime->spawn([&, gate] {
        const auto ran = command_table::run_blocking([&, gate] {
          ++waiting;
          gate.wait();
          return 1;
        });
        if (ran == 1) ++finished;
      }));
    }
    for (int i = 0; i < quick_jobs; ++i) ASSERT_TRUE(runtime->spawn([&] { ++quick; }));
    ASSERT_TRUE(eventually([&] { return waiting == long_jobs; }));
    // The runtime goes while every long job is parked on its blocking work.
    shutdown = std::thread([doomed = std::move(runtime)]() mutable { doomed.reset(); });
  }
  EXPECT_TRUE(eventually([&] { return quick == quick_jobs; })) << "the queue behind the parked jobs stalled";
  release.set_value();
  shutdown.join();  // returns once every task has finished and every thread is joined
  EXPECT_EQ(finished, long_jobs);
  EXPECT_EQ(quick, quick_jobs);
}

// Idle threads beyond the reserve exit; the reserve is there at once and stays.
TEST(BlockingPool, GrowsForWaitingJobsAndIdleThreadsBeyondTheReserveExit) {
  for (const std::size_t reserve : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(reserve);
    command_table::BlockingPool pool(8, 50ms, reserve);
    EXPECT_EQ(pool.thread_count(), reserve);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> started = 0;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.submit([&, gate] {
        ++started;
        gate.wait();
      }));
    }
    // Three jobs that block one another out can only all start on three threads (a reserve thread
    // not yet idle when they come may leave a thread more).
    EXPECT_TRUE(eventually([&] { return started == 3; }));
    if (reserve == 0) {
      EXPECT_EQ(pool.thread_count(), 3u);
    }
    release.set_value();
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == reserve; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pool.thread_count(), reserve);
    // The pool still serves work after its threads have gone.
    std::promise<int> again;
    ASSERT_TRUE(pool.submit([&] { again.set_value(1); }));
    EXPECT_EQ(again.get_future().get(), 1);
  }
}

// Jobs run on callers' own threads count against the bound with the pool's; a turn that comes
// free goes to the caller waiting for one before the queued jobs.
TEST(BlockingPool, CallersTurnsShareTheBoundAndComeBeforeQueuedJobs) {
  command_table::BlockingPool pool(2, 1s);
  ASSERT_TRUE(pool.try_begin());
  ASSERT_TRUE(pool.try_begin());
  EXPECT_FALSE(pool.try_begin());
  std::mutex mutex;
  std::vector<std::string> order;  // guarded by mutex
  const auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  std::promise<void> job_ran;
  ASSERT_TRUE(pool.submit([&] {
    note("job");
    job_ran.set_value();
  }));
  std::atomic<bool> waiting = false;
  std::thread caller([&] {
    waiting = true;
    pool.begin();
    note("caller");
    pool.end();
  });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty()) << "ran while every turn was taken";
  }
  pool.end();
  caller.join();
  job_ran.get_future().get();
  pool.end();
  EXPECT_EQ(order, (std::vector<std::string>{"caller", "job"}));
}

TEST(BlockingPool, AtTheBoundJobsWaitForAFreeThread) {
  command_table::BlockingPool pool(1, 1s);
  std::vector<int> order;
  std::promise<void> both;
  ASSERT_TRUE(pool.submit([&] { order.push_back(1); }));
  ASSERT_TRUE(pool.submit([&] {
    order.push_back(2);
    both.set_value();
  }));
  both.get_future().get();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, CloseDropsTheQueuedJobsUnrunAndLetsTheRunningOneFinish) {
  constexpr int queued = 20;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> running = false;
  std::atomic<bool> finished = false;
  std::atomic<int> ran = 0;
  // Each queued job holds a token: the pool lets go of it when it destroys the job, run or not.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  auto pool = std::make_unique<command_table::BlockingPool>(1, 1s);
  ASSERT_TRUE(pool->submit([&, gate] {
    running = true;
    gate.wait();
    finished = true;
  }));
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  for (int i = 0; i < queued; ++i) ASSERT_TRUE(pool->submit([&, token] { ++ran; }));
  token.reset();
  EXPECT_FALSE(watch.expired());

  // close() neither runs the queue nor waits for the job under way.
  pool->close();
  EXPECT_TRUE(watch.expired()) << "the queued jobs were kept";
  EXPECT_FALSE(finished);
  EXPECT_FALSE(pool->submit([&] { ++ran; }));
  pool->close();

  release.set_value();
  pool.reset();  // joins the thread of the job under way
  EXPECT_TRUE(finished);
  EXPECT_EQ(ran, 0);
}

TEST(BlockingPool, WithoutCloseTheDestructorRunsEveryQueuedJob) {
  std::atomic<int> ran = 0;
  {
    command_table::BlockingPool pool(1, 1s);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      }));
    }
  }
  EXPECT_EQ(ran, 20);
}

std::size_t threads_of_this_process() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// Commands far beyond the blocking pool's bound, each waiting on a job that cannot end yet: the
// jobs under way run on their tasks' own threads, the tasks waiting for a turn are given a
// replacement only up to a bound, and the rest wait in the queue, so the threads stay near the
// pool's bound plus that bound, not one or two for each command.
TEST(Runtime, WaitingCommandsCostAtMostTheBoundPlusThePoolsThreads) {
  constexpr std::size_t workers = 4;
  constexpr std::size_t blocking = 32;
  constexpr std::size_t commands = 1'000;
  const std::size_t before = threads_of_this_process();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<std::size_t> inside = 0;
  std::atomic<std::size_t> done = 0;
  std::size_t peak = 0;
  {
    command_table::Runtime runtime(workers, blocking, 10s);
    for (std::size_t i = 0; i < commands; ++i) {
      ASSERT_TRUE(runtime.spawn([&, gate] {
        static_cast<void>(command_table::run_blocking([&, gate] {
          ++inside;
          gate.wait();
        }));
        ++done;
      }));
    }
    EXPECT_TRUE(eventually([&] { return inside == blocking; }));
    // Time for whatever threads the waits would start.
    std::this_thread::sleep_for(300ms);
    peak = threads_of_this_process() - before;
    release.set_value();
  }
  EXPECT_EQ(done, commands);
  std::printf("%zu commands waiting on a pool of %zu: %zu threads\n", commands, blocking, peak);
  EXPECT_LE(peak, blocking + command_table::detail::WorkerPool::max_waits_replaced + workers + 4 + 8);
}

// The case below, as it runs under the limit: the program's own runtime, 1,000 commands of one
// second's blocking work each, then a quick command queued behind them.
void run_at_a_task_limit(int limit) {
  constexpr int commands = 1'000;
  using clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;  // guarded by mutex
  int running = 0;   // guarded by mutex
  int peak = 0;      // guarded by mutex
  std::promise<clock::time_point> quick;
  const auto started = clock::now();
  {
    command_table::Runtime runtime;
    for (int i = 0; i < commands; ++i) {
      ASSERT_TRUE(runtime.spawn([&] {
        const auto ran = command_table::run_blocking([&] {
          {
            std::lock_guard lock(mutex);
            peak = std::max(peak, ++running);
          }
          std::this_thread::sleep_for(1s);
          std::lock_guard lock(mutex);
          --running;
        });
        EXPECT_TRUE(ran.has_value());
        {
          std::lock_guard lock(mutex);
          ++finished;
        }
        changed.notify_all();
      }));
    }
    const auto quick_sent = clock::now();
    ASSERT_TRUE(runtime.spawn([&] { quick.set_value(clock::now()); }));
    auto answered = quick.get_future();
    ASSERT_EQ(answered.wait_for(100s), std::future_status::ready) << "the quick command was never run";
    const double quick_ms = std::chrono::duration<double, std::milli>(answered.get() - quick_sent).count();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 100s, [&] { return finished == commands; }));
    const double seconds = std::chrono::duration<double>(clock::now() - started).count();
    // The threads the limit leaves for blocking work: all but a few, for the main thread, the
    // blocking pool's reserve, and the places of workers that serve instead of waiting.
    const int blocking = limit - 20;
    const double allowed = 1.5 * std::ceil(static_cast<double>(commands) / blocking);
    std::printf(
        "under %d tasks: %d one-second jobs in %.2f s (allowed %.1f s), %d at once at most; "
        "a quick command queued behind them answered after %.1f ms\n",
        limit, commands, seconds, allowed, peak, quick_ms);
    EXPECT_LE(seconds, allowed);
    // Queued behind them, it waits only for the commands ahead to be taken, at the pace the limit
    // allows, never for a slot that waiting commands hold.
    EXPECT_LE(quick_ms, allowed * 1000.0);
  }
}

// RLIMIT_NPROC binds no root process, so the case runs in a child process as an unused user id
// (setpriv), under prlimit --nproc=300: waiting commands used to take the threads, so that the
// jobs ran a few at a time (1,000 one-second jobs in 125 s) and a quick command waited 89 s.
TEST(Runtime, KeepsWorkingAtATaskLimit) {
  constexpr int limit = 300;
  if (std::getenv("TOLMIRA_TASK_LIMIT_CASE") != nullptr) {
    run_at_a_task_limit(limit);
    return;
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a task limit binds only a user other than root, and only root can run the case as one "
                    "(setpriv --reuid); run the tests as root to run it";
  }
  if (std::system("{ command -v setpriv && command -v prlimit && command -v timeout; } >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs setpriv, prlimit (util-linux) and timeout (coreutils)";
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").native();
  // A user id of this run alone: the limit counts every task of the user on the machine.
  const std::string user = std::to_string(40'000 + ::getpid() % 20'000);
  const std::string command = "TOLMIRA_TASK_LIMIT_CASE=1 timeout -s KILL 150 setpriv --reuid=" + user +
                              " --regid=" + user + " --clear-groups prlimit --nproc=" + std::to_string(limit) +
                              " -- '" + self + "' --gtest_filter=Runtime.KeepsWorkingAtATaskLimit 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, child)) > 0;) output.append(buffer, got);
  const int status = ::pclose(child);
  for (std::size_t at = output.find("under "); at != std::string::npos; at = output.find("under ", at + 1)) {
    std::printf("%s\n", output.substr(at, output.find('\n', at) - at).c_str());
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

TEST(LibraryThread, OneTaskAtATimeInTheOrderQueuedOnOneThreadOfTheRuntime) {
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<bool> inside_runtime;
  {
    command_table::Runtime runtime(2, 4, 1s);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(runtime.spawn_library([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(1ms);
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
        if (i == 0) inside_runtime.set_value(command_table::Runtime::current() == &runtime);
        running.fetch_sub(1);
        if (i == 3) throw std::runtime_error("a stray throw");
      }));
    }
  }  // the destructor runs every queued task first
  EXPECT_TRUE(inside_runtime.get_future().get());
  EXPECT_EQ(order.size(), 20u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(overlapped);
}

TEST(RunParallel, EveryIndexOnceWithOneThreadPerLane) {
  for (bool in_runtime : {false, true}) {
    SCOPED_TRACE(in_runtime ? "on a worker" : "outside any runtime");
    constexpr std::size_t count = 500;
    std::vector<std::atomic<int>> runs(count);
    std::mutex mutex;
    std::vector<std::set<std::thread::id>> lane_threads(4);  // guarded by mutex
    const auto body = [&] {
      platform::run_parallel(count, 4, [&](std::size_t index, std::size_t lane) {
        runs[index].fetch_add(1);
        std::lock_guard lock(mutex);
        lane_threads.at(lane).insert(std::this_thread::get_id());
      });
    };
    if (in_runtime) {
      command_table::Runtime runtime(1, 8, 1s);
      std::promise<void> done;
      ASSERT_TRUE(runtime.spawn([&] {
        body();
        done.set_value();
      }));
      done.get_future().get();
    } else {
      body();
    }
    for (const auto& n : runs) EXPECT_EQ(n.load(), 1);
    for (const auto& threads : lane_threads) EXPECT_LE(threads.size(), 1u);
  }
}

// Every blocking turn taken by a command's long job: the helpers a run_parallel asks for would
// begin only once one ends. The caller does the work alone meanwhile and answers without waiting
// for them.
TEST(RunParallel, NeverWaitsForAHelperThatHasNotBegun) {
  constexpr std::size_t bound = 512;
  command_table::Runtime runtime(2, bound, 10s);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<std::size_t> long_jobs = 0;
  for (std::size_t i = 0; i < bound; ++i) {
    ASSERT_TRUE(runtime.spawn([&, gate] {
      static_cast<void>(command_table::run_blocking([&, gate] {
        ++long_jobs;
        gate.wait();
      }));
    }));
  }
  ASSERT_TRUE(eventually([&] { return long_jobs == bound; }));
  std::promise<double> took;
  std::atomic<std::size_t> indices = 0;
  ASSERT_TRUE(runtime.spawn_library([&] {
    const auto started = std::chrono::steady_clock::now();
    platform::run_parallel(1'000, 8, [&](std::size_t, std::size_t) { ++indices; });
    took.set_value(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }));
  auto answer = took.get_future();
  // The long jobs hold their turns for up to half a minute, far beyond an answer that does not wait.
  const bool answered = answer.wait_for(30s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered) << "the run waited for helpers that had not begun";
  const double ms = answer.get();
  std::printf("run_parallel of 1000 beside %zu long jobs: %.3f ms\n", bound, ms);
  EXPECT_LT(ms, 10'000.0);
  EXPECT_EQ(indices, 1'000u);
}

TEST(RunParallel, AJobsExceptionIsRethrownOnceEveryLaneHasLeft) {
  std::atomic<int> inside{0};
  try {
    platform::run_parallel(1000, 3, [&](std::size_t index, std::size_t) {
      inside.fetch_add(1);
      if (index == 10) {
        inside.fetch_sub(1);
        throw std::runtime_error("failed");
      }
      inside.fetch_sub(1);
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "failed");
    EXPECT_EQ(inside.load(), 0);
  }
  platform::run_parallel(0, 4, [](std::size_t, std::size_t) { ADD_FAILURE(); });
}

}  // namespace
