#include "lib/runtime.h"

#include <algorithm>
#include <system_error>

namespace lib {

namespace {
thread_local Runtime* current_runtime = nullptr;
}  // namespace

std::string describe_exception(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
  }
  return "unknown exception";
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<std::size_t>(1, max_threads)), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::map<std::size_t, std::thread> live;
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    join_finished_locked(done);
    live.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : done) thread.join();
  for (auto& [id, thread] : live) thread.join();
}

void BlockingPool::join_finished_locked(std::vector<std::thread>& out) {
  for (std::size_t id : finished_) {
    auto found = threads_.find(id);
    if (found == threads_.end()) continue;
    out.push_back(std::move(found->second));
    threads_.erase(found);
  }
  finished_.clear();
}

bool BlockingPool::submit(std::function<void()> job) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    join_finished_locked(done);
    // Every idle thread is already promised to a queued job once jobs_ outgrows idle_.
    if (idle_ <= jobs_.size()) {
      if (threads_.size() >= max_threads_) {
        if (threads_.empty()) return false;
        // At the bound the job waits for a busy thread, as the bound intends.
      } else {
        // The map's slot is made before the thread: once the thread runs, nothing may throw
        // before it is stored, or a joinable std::thread would be destroyed.
        const std::size_t id = next_id_++;
        auto slot = threads_.emplace(id, std::thread()).first;
        try {
          slot->second = std::thread([this, id] { worker_loop(id); });
        } catch (const std::system_error&) {
          threads_.erase(slot);
          if (threads_.empty()) return false;
        }
      }
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  // Threads that ended by idling are joined outside the lock; they have left worker_loop already.
  for (auto& thread : done) thread.join();
  return true;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - finished_.size();
}

void BlockingPool::worker_loop(std::size_t id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) {
      if (stopping_ || !woken) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs built by run_blocking catch everything themselves; this only keeps the thread alive.
    }
    lock.lock();
  }
  if (!stopping_) finished_.push_back(id);
}

Runtime::Runtime()
    : Runtime(std::max<std::size_t>(4, std::thread::hardware_concurrency()), 512, std::chrono::seconds(10)) {}

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads,
                 std::chrono::milliseconds blocking_idle_timeout)
    : blocking_(max_blocking_threads, blocking_idle_timeout) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
      // Fewer workers still serve every task; with none, spawn refuses and callers answer at once.
      break;
    }
  }
  if (workers_.empty()) stopping_ = true;
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

bool Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

Runtime* Runtime::current() { return current_runtime; }

void Runtime::worker_loop() {
  current_runtime = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) break;  // stopping, and everything queued has run
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The command table answers from inside its tasks; the worker must outlive any stray throw.
    }
    lock.lock();
  }
  current_runtime = nullptr;
}

}  // namespace lib
