#pragma once
// The asynchronous runtime of the command table: a pool of worker threads for command tasks and a
// pool for blocking work (tool runs, copies, hashing) whose bound counts every such job under way.
// A task's blocking work runs on the task's own thread, which would only wait for it elsewhere,
// and its worker's place goes to another thread meanwhile, so any number of long tool runs leave
// the full set of workers to the other commands and cost one thread each, not two. Once the
// pool's bound is reached, a task waits for a turn; only a bounded number of such waits are given
// a replacement, so waiting commands cannot take every thread the system allows.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/library_error.h"

namespace command_table {

// The text that stands for an exception caught at a thread boundary: its what() when it has one.
std::string describe_exception(std::exception_ptr error);

namespace detail {
// The threads of a pool whose threads may leave by themselves, by id, used under the pool's lock.
// A thread that leaves names itself with finish(); whoever takes it next joins it outside the lock.
class PoolThreads {
 public:
  // Starts `body(id)` on a new thread; false when none could be started.
  bool start(const std::function<void(std::size_t id)>& body);
  // For a thread started outside the lock: an id taken under the lock, the thread made without
  // it, then adopted under it again. A thread that leaves before it is adopted is joined once it is.
  std::size_t take_id() { return next_id_++; }
  void adopt(std::size_t id, std::thread thread) { threads_.emplace(id, std::move(thread)); }
  void finish(std::size_t id) { finished_.push_back(id); }
  // Moves the threads that have left into `out`, to be joined.
  void take_finished(std::vector<std::thread>& out);
  // Every thread, left or not, to be joined; none is kept.
  std::map<std::size_t, std::thread> take_all();
  std::size_t count() const { return threads_.size(); }        // left ones not yet taken included
  std::size_t live() const { return threads_.size() - finished_.size(); }

 private:
  std::map<std::size_t, std::thread> threads_;
  std::vector<std::size_t> finished_;
  std::size_t next_id_ = 0;
};
}  // namespace detail

// Threads that are started when work arrives and none is idle, up to a bound; a thread that stays
// idle for `idle_timeout` exits, so a burst of tool runs does not leave threads behind. The first
// `reserve` threads are started at once and never leave by idling: queued work finds a thread
// even where the system makes no new one (a task limit reached, EAGAIN), and is queued, not
// refused, while any thread is there to take it.
//
// A caller's own thread may also run a job as one of the pool's (begin(), then end()): the bound
// counts the jobs under way on the pool's threads and on callers' together, and a freed turn goes
// to the callers waiting for one, in the order they asked, before the queued jobs.
class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout, std::size_t reserve = 0);
  // Runs every queued job, then joins every thread; after close(), it only joins the threads of
  // the jobs that were under way.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // False when no thread is there for the job and none could be started, or once the pool is
  // closed (the job is then not run).
  bool submit(std::function<void()> job);

  // For work nobody waits for once the program ends: refuses every later job, destroys the jobs
  // still queued without running them (on the calling thread, outside the pool's lock), and lets
  // the jobs under way run to their end without waiting for them. Called again, it does nothing more.
  void close();

  // A turn for a job on the calling thread: try_begin() takes one only when it is free at once,
  // begin() waits for one; end() gives it back.
  bool try_begin();
  void begin();
  void end();

  std::size_t thread_count() const;

 private:
  // A caller waiting in begin(); granted under the pool's lock, with the turn counted for it.
  struct Turn {
    bool granted = false;
    std::condition_variable given;
  };
  void worker_loop(std::size_t id);
  bool start_locked();
  // A turn came free: to the first caller waiting for one; true when one took it.
  bool give_turn_locked();

  const std::size_t max_threads_;                  // immutable
  const std::chrono::milliseconds idle_timeout_;  // immutable
  const std::size_t reserve_;                      // immutable
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_: pending jobs, the callers waiting for a turn (in order), the jobs under way
  // (on the pool's threads and callers'), the threads (those that exited by themselves still wait
  // to be joined), the number of idle threads, the shutdown flag.
  std::deque<std::function<void()>> jobs_;
  std::deque<Turn*> waiting_;
  std::size_t running_ = 0;
  detail::PoolThreads threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime;

namespace detail {
// A queue of tasks and the loop that the threads serving it run: each task once, in queue order,
// until the queue is stopped and empty.
struct TaskQueue {
  std::mutex mutex;
  std::condition_variable wake;              // signalled under mutex's protocol
  std::deque<std::function<void()>> tasks;   // guarded by mutex
  bool stopping = false;                     // guarded by mutex

  // False (and the task is not queued) once stopping.
  bool push(std::function<void()> task);
  // Runs tasks on the calling thread until stopped and drained; `owner` is Runtime::current()
  // meanwhile. An exception escaping a task is swallowed: the command table answers from inside
  // its tasks, and the thread must outlive any stray throw.
  void serve(Runtime* owner);
};

// The worker threads of command tasks: `size` threads serve the queue, in queue order. A thread
// whose task waits (begin_wait .. end_wait) stops counting as one of them, and another takes its
// place; once the wait is over, whichever thread finds more than `size` serving leaves, an idle one
// at once, a busy one after its task. A task that only waits for a turn of the blocking pool gives
// its place up while fewer than `max_waits_replaced` others do so; beyond, it keeps its place,
// unserved, until its turn comes, so that such waits bound the threads they cost. Threads that left
// are joined by the next thread to leave, by threads that begin to wait, or by shutdown(); never by
// push(), whose caller is often the window's.
//
// The place of a waiting thread goes to a spare: a thread parked beside the serving ones, woken at
// once, where starting a thread would make the queue wait for the new thread's first turn on a
// processor (on a busy machine, tens of milliseconds each, one after another for every long task
// queued ahead of a quick one). A thread that begins to wait while tasks are queued starts a few
// spares for them, outside the lock, and so does each spare before it parks while more are wanted,
// so the tasks behind find a place each as soon as the one ahead begins its wait. Once the pool
// stands, no thread is started while the lock is held, a replacement for a place included. Spares
// never serve beyond `size`; one left without a place for a while leaves, and one that arrives
// beyond the bound the waits for a turn share leaves at once.
class WorkerPool {
 public:
  // Starts up to `size` threads, each with `owner` as Runtime::current(); fewer when a thread
  // cannot be started, and with none every push is refused.
  WorkerPool(std::size_t size, Runtime* owner);
  ~WorkerPool();  // shutdown()
  // Runs every task already queued, then joins every thread; later pushes are refused. Called
  // again, it does nothing more.
  void shutdown();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  bool push(std::function<void()> task);  // false (and not queued) once stopping
  std::size_t size() const { return size_; }

  // The pool whose worker is the calling thread, or nullptr.
  static WorkerPool* current();
  // The calling worker stops serving and another thread takes its place; false (and nothing
  // changed) for a wait for a turn beyond the bound. end_wait() only after a begin that was true.
  bool begin_wait(bool for_a_turn = false);
  void end_wait(bool for_a_turn = false);

  // Waits for a turn of the blocking pool given a replacement at most at once.
  static constexpr std::size_t max_waits_replaced = 64;

 private:
  // `serving`: the thread counts as serving from its start (its place was taken for it); else it
  // arrives as a spare.
  void serve(std::size_t id, bool serving);
  // Starts one serving thread more while the pool is built; false when none could be started.
  bool start_locked();
  // How many spares the caller is to start for the queued tasks no spare is ready for, a few at
  // most, counted in starting_ from here on. `uncounted`: ready spares the counts do not hold yet
  // (a spare that is about to park counts itself).
  std::size_t spares_wanted_locked(std::size_t uncounted = 0);
  // How many spares may be ready at most now: the prepared spares' bound less the waits for a turn
  // that were given a place.
  std::size_t spare_bound_locked() const;
  // Starts `count` spares without holding the lock (they were counted in starting_ under it).
  void start_spares(std::size_t count);

  Runtime* const owner_;
  std::size_t size_ = 0;  // the threads started at construction; not changed afterwards
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable spare_wake_;  // a place handed to a spare, or the shutdown
  // Guarded by mutex_: queued tasks, the shutdown flag, the threads that serve the queue now (idle
  // or running a task, not waiting; a spare woken for a place is counted from the hand-off on),
  // the parked spares, the places handed to parked spares that they have not taken yet, the spares
  // being started (until they arrive), the threads being made outside the lock (until adopted), the
  // waits for a turn that gave their place up, and every thread (those that left still wait to be
  // joined).
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::size_t serving_ = 0;
  std::size_t spares_ = 0;
  std::size_t handed_ = 0;
  std::size_t starting_ = 0;
  std::size_t making_ = 0;
  std::size_t waits_replaced_ = 0;
  PoolThreads threads_;
};

// Marks the calling worker as waiting (or, `for_a_turn`, as waiting for a turn of the blocking
// pool) for as long as it lives; nothing on any other thread.
class WaitingWorker {
 public:
  explicit WaitingWorker(bool for_a_turn = false) : pool_(WorkerPool::current()), for_a_turn_(for_a_turn) {
    if (pool_ != nullptr && !pool_->begin_wait(for_a_turn)) pool_ = nullptr;
  }
  ~WaitingWorker() {
    if (pool_ != nullptr) pool_->end_wait(for_a_turn_);
  }
  WaitingWorker(const WaitingWorker&) = delete;
  WaitingWorker& operator=(const WaitingWorker&) = delete;

 private:
  WorkerPool* pool_;
  const bool for_a_turn_;
};
}  // namespace detail

class Runtime {
 public:
  // Workers: max(4, hardware threads). Blocking pool: up to 512 jobs under way, a reserve of 4
  // threads, other idle ones exit after 10 s.
  Runtime();
  // With no worker (or none that could start) every spawn is refused.
  Runtime(std::size_t workers, std::size_t max_blocking_threads, std::chrono::milliseconds blocking_idle_timeout,
          std::size_t blocking_reserve = 4);
  // Finishes every task already spawned (and the blocking work they wait for), then joins.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task on the worker pool. False when the runtime is shutting down (the task is not
  // run). An exception escaping the task is swallowed so the worker lives on; callers that must
  // answer something catch inside the task.
  bool spawn(std::function<void()> task);

  // Queues a task on the library thread: one thread of its own, started with the first such task,
  // that runs its tasks one at a time in the order they were queued. The asset library's commands
  // run there, so one that waits long (for a root's lock, or on a large library) holds neither the
  // window's thread nor a worker, and their answers keep the order of the calls. A task there is
  // as much a thread of this runtime as a worker's: run_blocking and run_parallel use its pool.
  // False when the runtime is shutting down or the thread cannot be started (the task is not run).
  bool spawn_library(std::function<void()> task);

  // Runs `fn` as a job of the blocking pool on the calling thread, once a turn is free; a worker is
  // replaced meanwhile. Inside `fn` the thread belongs to no runtime and no window, as a thread of
  // the pool would. The error is the failure text when `fn` threw; the areas append it after their
  // own "…スレッドが停止しました: " message.
  template <class F>
  auto run_blocking(F&& fn) -> std::expected<std::invoke_result_t<std::decay_t<F>>, std::string>;

  // Queues `job` on the blocking pool without waiting for it; false when no thread could take it.
  bool submit_blocking(std::function<void()> job) { return blocking_.submit(std::move(job)); }

  std::size_t worker_count() const { return workers_.size(); }
  const BlockingPool& blocking_pool() const { return blocking_; }

  // The runtime whose worker thread (or library thread) is the calling thread, or nullptr elsewhere.
  static Runtime* current();

 private:
  void run_here(const std::function<void()>& job);

  // Declared first so it is destroyed last: tasks still draining may hand work to it. Safe to use
  // from any thread; it has its own lock.
  BlockingPool blocking_;
  // The library thread's queue. library_thread_ is started under library_.mutex by the first
  // spawn_library and joined by the destructor.
  detail::TaskQueue library_;
  std::thread library_thread_;  // guarded by library_.mutex
  // Declared last: the workers it starts use every member above at once. It has its own lock.
  detail::WorkerPool workers_;
};

namespace detail {
template <class R>
using BlockingResult = std::expected<R, std::string>;

template <class R, class F>
BlockingResult<R> outcome(F& fn) {
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return BlockingResult<R>{};
    } else {
      return BlockingResult<R>{fn()};
    }
  } catch (...) {
    return std::unexpected(describe_exception(std::current_exception()));
  }
}
}  // namespace detail

template <class F>
auto Runtime::run_blocking(F&& fn) -> std::expected<std::invoke_result_t<std::decay_t<F>>, std::string> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  std::optional<detail::BlockingResult<R>> result;
  std::decay_t<F> body(std::forward<F>(fn));
  run_here([&] { result.emplace(detail::outcome<R>(body)); });
  return std::move(*result);
}

// run_blocking on the runtime of the calling worker thread; called from anywhere else (a test, the
// main thread) the work runs on a thread of its own, joined before returning, with the same result.
template <class F>
auto run_blocking(F&& fn) -> std::expected<std::invoke_result_t<std::decay_t<F>>, std::string> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  if (Runtime* runtime = Runtime::current()) return runtime->run_blocking(std::forward<F>(fn));
  std::optional<detail::BlockingResult<R>> result;
  std::decay_t<F> body(std::forward<F>(fn));
  try {
    std::thread worker([&] { result.emplace(detail::outcome<R>(body)); });
    worker.join();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("blocking worker could not be started: ") + error.what());
  }
  return std::move(*result);
}

// The blocking half of an asynchronous command: `work` (returning a std::expected with a
// LibraryError) runs on the runtime's pool for blocking work and its result is the command's;
// work that could not be run or joined fails with `code` and `phrase` followed by the reason.
template <class F>
auto on_blocking_pool_or(std::string_view code, std::string_view phrase, F&& work)
    -> std::invoke_result_t<std::decay_t<F>> {
  auto joined = run_blocking(std::forward<F>(work));
  if (!joined) {
    return std::unexpected(domain::LibraryError(std::string(code), domain::with_cause(phrase, joined.error())));
  }
  return std::move(*joined);
}

}  // namespace command_table
