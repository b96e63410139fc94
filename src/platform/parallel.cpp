#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

std::atomic<HelperPool> installed_pool{nullptr};

// What the lanes of one run_parallel call share. A helper that begins after the caller has
// finished the work (a pool at its bound starts it only once a long job ends) returns at once
// without touching the job, so the caller waits only for the helpers that began before it was done.
struct ParallelRun {
  explicit ParallelRun(std::size_t count_, const std::function<void(std::size_t, std::size_t)>& job_)
      : count(count_), job(job_) {}

  const std::size_t count;
  const std::function<void(std::size_t, std::size_t)>& job;  // valid while `closed` is false
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable done;
  std::size_t working = 0;       // guarded by mutex: helpers that began and have not left
  bool closed = false;           // guarded by mutex: the caller is done; no helper begins any more
  std::exception_ptr failure;    // guarded by mutex: the first exception of a job

  void work(std::size_t lane) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        job(index, lane);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  }

  // A helper's whole turn: nothing once the caller is done.
  void help(std::size_t lane) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      ++working;
    }
    work(lane);
    std::lock_guard lock(mutex);
    if (--working == 0) done.notify_all();
  }

  // The caller, once it has run out of work: waits for the helpers under way, and no other begins.
  void close() {
    std::unique_lock lock(mutex);
    closed = true;
    done.wait(lock, [this] { return working == 0; });
  }
};

}  // namespace

void install_helper_pool(HelperPool pool) { installed_pool.store(pool); }

void run_parallel(std::size_t count, std::size_t lanes, const std::function<void(std::size_t, std::size_t)>& job) {
  if (count == 0) return;
  lanes = std::clamp<std::size_t>(lanes, 1, count);
  auto run = std::make_shared<ParallelRun>(count, job);
  const HelperPool pool = installed_pool.load();
  std::vector<std::thread> own_threads;
  for (std::size_t lane = 1; lane < lanes; ++lane) {
    std::function<void()> helper = [run, lane] { run->help(lane); };
    std::optional<bool> pooled;
    if (pool != nullptr) pooled = pool(helper);
    bool started = false;
    if (pooled) {
      started = *pooled;
    } else {
      try {
        own_threads.emplace_back(helper);
        started = true;
      } catch (const std::system_error&) {
      }
    }
    if (!started) break;
  }
  run->work(0);
  run->close();
  for (auto& thread : own_threads) thread.join();
  if (run->failure) std::rethrow_exception(run->failure);
}

std::size_t processor_lanes() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

}  // namespace platform
