#include "command_table/runtime.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <utility>

#include "command_table/page_events.h"
#include "platform/parallel.h"

namespace command_table {

namespace {
thread_local Runtime* current_runtime = nullptr;
thread_local detail::WorkerPool* current_pool = nullptr;

// Spares prepared at most at once for the tasks queued behind a wait (the bound the waits for a
// turn of the blocking pool that are given a place count against too); how many one idle thread
// starts (a waiting one, or a spare about to park): on a busy machine a thread takes a millisecond
// or more to start, so many start a few each rather than one starting them all; and how long a
// spare is kept parked without a place before it leaves.
constexpr std::size_t max_prepared_spares = detail::WorkerPool::max_waits_replaced;
constexpr std::size_t spares_started_by_one = 4;
constexpr std::chrono::seconds spare_idle{10};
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

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout, std::size_t reserve)
    : max_threads_(std::max<std::size_t>(1, max_threads)),
      idle_timeout_(idle_timeout),
      reserve_(std::min(reserve, max_threads_)) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < reserve_; ++i) {
    if (!start_locked()) break;  // queued work waits for the threads there are, or later ones
  }
}

namespace detail {

bool PoolThreads::start(const std::function<void(std::size_t)>& body) {
  // The map's slot is made before the thread: once the thread runs, nothing may throw before it
  // is stored, or a joinable std::thread would be destroyed.
  const std::size_t id = next_id_++;
  auto slot = threads_.emplace(id, std::thread()).first;
  try {
    slot->second = std::thread(body, id);
  } catch (const std::system_error&) {
    threads_.erase(slot);
    return false;
  }
  return true;
}

void PoolThreads::take_finished(std::vector<std::thread>& out) {
  std::vector<std::size_t> unadopted;
  for (std::size_t id : finished_) {
    auto found = threads_.find(id);
    if (found == threads_.end()) {
      unadopted.push_back(id);  // left before its maker adopted it: taken next time
      continue;
    }
    out.push_back(std::move(found->second));
    threads_.erase(found);
  }
  finished_ = std::move(unadopted);
}

std::map<std::size_t, std::thread> PoolThreads::take_all() {
  finished_.clear();
  return std::exchange(threads_, {});
}

}  // namespace detail

BlockingPool::~BlockingPool() {
  std::map<std::size_t, std::thread> live;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    live = threads_.take_all();
  }
  wake_.notify_all();
  for (auto& [id, thread] : live) thread.join();
}

void BlockingPool::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  // What a dropped job holds goes here, on the caller's thread, and without the lock: letting go of
  // it may take locks of its own.
  dropped.clear();
}

bool BlockingPool::submit(std::function<void()> job) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    threads_.take_finished(done);
    // Every idle thread is already promised to a queued job once jobs_ outgrows idle_; with every
    // turn taken the job waits for one, and a thread is woken or started when it comes free.
    if (idle_ <= jobs_.size() && running_ < max_threads_) {
      // At the bound the job waits for a busy thread, as the bound intends; where no thread can
      // be made (EAGAIN), for one of those there are.
      const bool at_bound = threads_.count() >= max_threads_;
      if (!at_bound && !start_locked() && threads_.count() == 0) return false;
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  // Threads that ended by idling are joined outside the lock; they have left worker_loop already.
  for (auto& thread : done) thread.join();
  return true;
}

bool BlockingPool::try_begin() {
  std::lock_guard lock(mutex_);
  if (running_ >= max_threads_ || !waiting_.empty()) return false;
  ++running_;
  return true;
}

void BlockingPool::begin() {
  std::unique_lock lock(mutex_);
  if (running_ < max_threads_ && waiting_.empty()) {
    ++running_;
    return;
  }
  Turn turn;
  waiting_.push_back(&turn);
  turn.given.wait(lock, [&] { return turn.granted; });
}

void BlockingPool::end() {
  std::lock_guard lock(mutex_);
  --running_;
  if (give_turn_locked() || jobs_.empty()) return;
  // The turn goes to a queued job, on an idle thread or on one started for it.
  if (idle_ > 0) {
    wake_.notify_one();
  } else if (threads_.count() < max_threads_) {
    (void)start_locked();
  }
}

bool BlockingPool::give_turn_locked() {
  if (running_ >= max_threads_ || waiting_.empty()) return false;
  Turn* first = waiting_.front();
  waiting_.pop_front();
  ++running_;
  first->granted = true;
  first->given.notify_one();
  return true;
}

bool BlockingPool::start_locked() {
  return threads_.start([this](std::size_t id) { worker_loop(id); });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.live();
}

void BlockingPool::worker_loop(std::size_t id) {
  std::unique_lock lock(mutex_);
  // A job is taken while a turn is free and no caller waits for one.
  const auto takeable = [this] { return !jobs_.empty() && running_ < max_threads_ && waiting_.empty(); };
  const auto ready = [&] { return takeable() || (stopping_ && jobs_.empty()); };
  for (;;) {
    ++idle_;
    bool woken = true;
    if (threads_.live() <= reserve_) {
      wake_.wait(lock, ready);
    } else {
      woken = wake_.wait_for(lock, idle_timeout_, ready);
    }
    --idle_;
    if (!takeable()) {
      if (stopping_ && jobs_.empty()) break;
      if (!woken && threads_.live() > reserve_) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs built by run_blocking catch everything themselves; this only keeps the thread alive.
    }
    job = nullptr;  // what it holds goes outside the lock
    lock.lock();
    --running_;
    // This thread takes the next queued job itself; a caller waiting for a turn comes first.
    (void)give_turn_locked();
  }
  if (!stopping_) threads_.finish(id);
}

namespace detail {

bool TaskQueue::push(std::function<void()> task) {
  {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    tasks.push_back(std::move(task));
  }
  wake.notify_one();
  return true;
}

void TaskQueue::serve(Runtime* owner) {
  current_runtime = owner;
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || !tasks.empty(); });
    if (tasks.empty()) break;  // stopping, and everything queued has run
    auto task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    lock.lock();
  }
  current_runtime = nullptr;
}

WorkerPool::WorkerPool(std::size_t size, Runtime* owner) : owner_(owner) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < size; ++i) {
    // Fewer workers still serve every task; with none, push refuses and callers answer at once.
    if (!start_locked()) break;
  }
  size_ = threads_.count();
  if (size_ == 0) stopping_ = true;
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  spare_wake_.notify_all();
  // A thread joined here may still start another in place of a waiting one, and spares may be
  // being made outside the lock: join until none is left and none is being made.
  for (;;) {
    std::map<std::size_t, std::thread> live;
    bool making = false;
    {
      std::lock_guard lock(mutex_);
      live = threads_.take_all();
      making = making_ > 0;
    }
    if (live.empty() && !making) break;
    for (auto& [id, thread] : live) thread.join();
    if (live.empty()) std::this_thread::yield();
  }
}

bool WorkerPool::start_locked() {
  if (!threads_.start([this](std::size_t id) { serve(id, true); })) return false;
  ++serving_;
  return true;
}

std::size_t WorkerPool::spare_bound_locked() const {
  // The waits for a turn that were given a place share the bound: once every turn of the blocking
  // pool is taken, what the queue holds waits too, and a spare for it would be one more thread.
  return max_prepared_spares - std::min(waits_replaced_, max_prepared_spares);
}

std::size_t WorkerPool::spares_wanted_locked(std::size_t uncounted) {
  if (stopping_) return 0;
  const std::size_t ready = spares_ - handed_ + starting_ + uncounted;
  const std::size_t wanted = std::min(tasks_.size(), spare_bound_locked());
  if (ready >= wanted) return 0;
  const std::size_t count = std::min(wanted - ready, spares_started_by_one);
  starting_ += count;
  return count;
}

void WorkerPool::start_spares(std::size_t count) {
  std::size_t first_id = 0;
  {
    std::lock_guard lock(mutex_);
    first_id = threads_.take_id();
    for (std::size_t i = 1; i < count; ++i) static_cast<void>(threads_.take_id());
    ++making_;
  }
  std::vector<std::pair<std::size_t, std::thread>> made;
  made.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t id = first_id + i;
    try {
      made.emplace_back(id, std::thread([this, id] { serve(id, false); }));
    } catch (const std::system_error&) {
      break;  // the queue is served by the threads there are
    }
  }
  std::lock_guard lock(mutex_);
  starting_ -= count - made.size();  // the ones that could not be made never arrive
  for (auto& [id, thread] : made) threads_.adopt(id, std::move(thread));
  --making_;
}

bool WorkerPool::push(std::function<void()> task) {
  // Nothing here waits for a thread: the caller is often the window's thread, and joining one that
  // is leaving would make it wait for that thread's last turn on a processor. Threads that left
  // are joined by those that leave after them, by threads that begin to wait, and by shutdown().
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

WorkerPool* WorkerPool::current() { return current_pool; }

bool WorkerPool::begin_wait(bool for_a_turn) {
  std::vector<std::thread> done;
  std::size_t spares_to_start = 0;
  bool handed = false;
  {
    std::lock_guard lock(mutex_);
    if (for_a_turn) {
      if (waits_replaced_ >= max_waits_replaced) return false;
      ++waits_replaced_;
    }
    threads_.take_finished(done);
    --serving_;
    if (spares_ > handed_) {
      // A parked spare takes this place, counted as serving from here on.
      ++handed_;
      ++serving_;
      handed = true;
    } else if (serving_ + starting_ < size_) {
      // No spare, and none on its way: one is started for this place, outside the lock like every
      // other, and takes the place as it arrives; when none can start, the queue is served by
      // fewer threads until the wait ends.
      ++starting_;
      spares_to_start = 1;
    }
    // Spares for the tasks queued behind, started by this thread, which waits anyway.
    spares_to_start += spares_wanted_locked();
  }
  // Woken once the lock is free, the spare takes its place at its first turn instead of waking
  // only to wait for the lock again: on a busy machine each turn is a wait of its own, and the
  // tasks queued behind a row of long ones pass through one hand-off each.
  if (handed) spare_wake_.notify_one();
  // The spares first: the queue waits for them, nobody waits for the joins.
  if (spares_to_start > 0) start_spares(spares_to_start);
  for (auto& thread : done) thread.join();
  return true;
}

void WorkerPool::end_wait(bool for_a_turn) {
  bool surplus = false;
  {
    std::lock_guard lock(mutex_);
    if (for_a_turn) --waits_replaced_;
    ++serving_;
    surplus = serving_ > size_;
  }
  // An idle thread may be the one to leave now; otherwise this one leaves after its task.
  if (surplus) wake_.notify_one();
}

void WorkerPool::serve(std::size_t id, bool serving) {
  current_runtime = owner_;
  current_pool = this;
  std::unique_lock lock(mutex_);
  if (!serving) --starting_;
  for (;;) {
    if (!serving) {
      // A spare takes a free place at once (during the shutdown too: the queue is drained by
      // whoever serves); else it parks until a waiting thread hands it one.
      if (serving_ < size_) {
        ++serving_;
        serving = true;
        continue;
      }
      // Before it parks, it starts a few more while tasks are queued that no spare is ready for. It
      // is one of the ready ones itself, though no longer counted as starting nor yet as parked:
      // counted out, every spare that started others was one more than the queue wanted, and the
      // surplus stayed parked for the idle time.
      if (const std::size_t more = spares_wanted_locked(1); more > 0) {
        lock.unlock();
        start_spares(more);
        lock.lock();
        continue;
      }
      // Spares started while the bound was wider arrive after the waits for a turn took it up: a
      // spare beyond it leaves at once instead of parking for the idle time.
      if (spares_ - handed_ >= spare_bound_locked()) break;
      ++spares_;
      spare_wake_.wait_for(lock, spare_idle, [this] { return stopping_ || handed_ > 0; });
      --spares_;
      if (handed_ == 0) break;  // the pool stops, or no place came in time
      --handed_;
      serving = true;
      continue;
    }
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty() || serving_ > size_; });
    if (serving_ > size_) {
      // One thread too many since a wait ended: it stays parked as a spare for a while.
      --serving_;
      serving = false;
      if (stopping_) break;
      continue;
    }
    if (tasks_.empty()) break;  // stopping, and everything queued has run
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The command table answers from inside its tasks; the thread must outlive any stray throw.
    }
    lock.lock();
  }
  if (serving) --serving_;
  // The threads that left before this one are joined by it, outside the lock, so none waits for
  // a later push or for the shutdown; this one is joined by whoever comes next.
  std::vector<std::thread> done;
  threads_.take_finished(done);
  threads_.finish(id);
  lock.unlock();
  for (auto& thread : done) thread.join();
  current_pool = nullptr;
  current_runtime = nullptr;
}

}  // namespace detail

namespace {
// run_parallel's helpers on the blocking pool of the runtime whose thread calls it.
std::optional<bool> lend_blocking_helper(const std::function<void()>& job) {
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) return std::nullopt;
  return runtime->submit_blocking(job);
}
}  // namespace

Runtime::Runtime()
    : Runtime(std::max<std::size_t>(4, std::thread::hardware_concurrency()), 512, std::chrono::seconds(10)) {}

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads, std::chrono::milliseconds blocking_idle_timeout,
                 std::size_t blocking_reserve)
    : blocking_(max_blocking_threads, blocking_idle_timeout, blocking_reserve), workers_(workers, this) {
  platform::install_helper_pool(&lend_blocking_helper);
}

Runtime::~Runtime() {
  // The workers first: a task they still run may queue library work.
  workers_.shutdown();
  std::thread library;
  {
    std::lock_guard lock(library_.mutex);
    library_.stopping = true;
    library = std::move(library_thread_);
  }
  library_.wake.notify_all();
  if (library.joinable()) library.join();
}

bool Runtime::spawn(std::function<void()> task) { return workers_.push(std::move(task)); }

bool Runtime::spawn_library(std::function<void()> task) {
  {
    std::lock_guard lock(library_.mutex);
    if (library_.stopping) return false;
    if (!library_thread_.joinable()) {
      try {
        library_thread_ = std::thread([this] { library_.serve(this); });
      } catch (const std::system_error&) {
        return false;
      }
    }
  }
  return library_.push(std::move(task));
}

Runtime* Runtime::current() { return current_runtime; }

void Runtime::run_here(const std::function<void()>& job) {
  // The turn is given back however the job ends.
  struct HeldTurn {
    BlockingPool& pool;
    ~HeldTurn() { pool.end(); }
  };
  // Inside the job the thread is no runtime's and no window's, as a thread of the pool would be:
  // work it hands off in turn runs on threads of its own, as it always has.
  struct OutsideTheRuntime {
    Runtime* const runtime = std::exchange(current_runtime, nullptr);
    detail::WorkerPool* const pool = std::exchange(current_pool, nullptr);
    const CallingWindow no_window{""};
    ~OutsideTheRuntime() {
      current_pool = pool;
      current_runtime = runtime;
    }
  };
  const auto run = [&job] {
    const OutsideTheRuntime outside;
    job();
  };
  if (blocking_.try_begin()) {
    const HeldTurn turn{blocking_};
    const detail::WaitingWorker working;
    run();
    return;
  }
  // Every turn is taken: the task waits for one, its worker replaced only within a bound; once it
  // has its turn it gives its place up as any task whose work runs does, so that a place kept
  // while waiting is not kept for the length of the job.
  {
    const detail::WaitingWorker waiting(true);
    blocking_.begin();
  }
  const HeldTurn turn{blocking_};
  const detail::WaitingWorker working;
  run();
}

}  // namespace command_table
