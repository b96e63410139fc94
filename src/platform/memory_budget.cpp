/*
 * Counts reserved bytes under one mutex: a reservation adds its share once it fits, and its
 * destructor subtracts it and wakes the waiters, so the budget must outlive its reservations.
 */
#include "platform/memory_budget.h"

#include <utility>

namespace platform {

// Nulling the source's pointer leaves one owner, so the share is given back once.
MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}

MemoryBudget::Reservation::~Reservation() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
}

std::expected<MemoryBudget::Reservation, MemoryBudget::Refusal> MemoryBudget::reserve(std::uint64_t bytes) {
  if (bytes > total_) return std::unexpected(Refusal::over_budget);
  std::unique_lock lock(mutex_);
  // `used_` never exceeds `total_`, so the subtraction cannot wrap: with 70 of 100 used, 30 passes
  // and 31 waits.
  freed_.wait(lock, [&] { return closed_ || total_ - used_ >= bytes; });
  if (closed_) return std::unexpected(Refusal::closed);
  used_ += bytes;
  return Reservation(this, bytes);
}

void MemoryBudget::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  freed_.notify_all();
}

std::uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  // Every waiter looks again: whichever now fits goes, whatever its place in the queue.
  freed_.notify_all();
}

}  // namespace platform
