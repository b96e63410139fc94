#pragma once
// A share of memory that work reserves before it allocates, so that however many threads do such
// work at once their allocations together stay within the budget. A reservation waits until its
// share is free, and whichever waiting one fits goes first, so small work never queues behind a
// large share; one larger than the whole budget is refused at once, since no wait could give it.
// Closing the budget (the program is ending) ends every wait and refuses every later reservation.
// Safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>

namespace platform {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : total_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The bytes taken, given back when it goes.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&&) = delete;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

   private:
    friend class MemoryBudget;
    Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_;
    std::uint64_t bytes_;
  };

  enum class Refusal { over_budget, closed };
  [[nodiscard]] std::expected<Reservation, Refusal> reserve(std::uint64_t bytes);

  void close();

  std::uint64_t total() const { return total_; }
  std::uint64_t in_use() const;

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t total_;  // immutable
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;  // guarded by mutex_
  bool closed_ = false;     // guarded by mutex_
};

}  // namespace platform
