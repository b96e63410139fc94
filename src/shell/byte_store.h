#pragma once
// Byte lists on their way between a page and the program outside the bridge's messages. Text is a
// slow carrier for megabytes (WebKit converts every message string twice on each side), so the page
// posts a list's bytes to the app scheme and names it in its message by the handle it got back, and
// an answer's lists wait here under handles that the page fetches. Each list belongs to the window
// (its view) that posted it or is to fetch it, is taken once, and is dropped when it has waited too
// long or its window closes. Thread-safe: answers are stored from worker threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct ByteStoreLimits {
  std::size_t max_bytes = std::size_t{1} << 30;  // what all waiting lists may hold together
  std::chrono::seconds max_wait{60};
};

class ByteStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ByteStore(ByteStoreLimits limits = {});

  // Keeps `bytes` for `owner` (compared only, never dereferenced) and gives the handle, a secret of
  // 32 hexadecimal digits; nullopt when they would exceed what the store may hold.
  [[nodiscard]] std::optional<std::string> put(const void* owner, std::vector<std::uint8_t> bytes);
  // The list under `handle` when `owner` put it, removed from the store; nullopt otherwise.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> take(const void* owner, std::string_view handle);
  // Drops every list of `owner` (its window has closed).
  void forget(const void* owner);

  [[nodiscard]] std::size_t held_bytes() const;

  // For tests: the time the store judges waiting by.
  void set_clock(Clock::time_point (*now)()) { now_ = now; }

 private:
  struct Entry {
    const void* owner;
    std::vector<std::uint8_t> bytes;
    Clock::time_point since;
  };
  void drop_expired();  // with mutex_ held

  ByteStoreLimits limits_;
  Clock::time_point (*now_)() = &Clock::now;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;  // guarded by mutex_
  std::size_t held_ = 0;                               // guarded by mutex_: bytes in entries_
};

}  // namespace shell
