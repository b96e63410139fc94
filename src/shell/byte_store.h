#pragma once
// Byte lists on their way between a page and the program outside the bridge's messages. Text is a
// slow carrier for megabytes (WebKit converts every message string twice on each side), so the page
// posts a list's bytes to the app scheme and names it in its message by the handle it got back, and
// an answer's lists wait here under handles that the page fetches (from the media server's
// byte-list route, or from the app scheme when the server did not start). Each list belongs to the window
// (its view) that posted it or is to fetch it, is taken once, and is dropped when it has waited too
// long or its window closes. Thread-safe: answers are stored from worker threads.
//
// A long list arrives in pieces: WebKit holds a request's body two or three times over while it
// hands it to the scheme, so a body of hundreds of megabytes posted whole would cost the program
// several times its size. The first piece states the whole length (`begin`), the room for all of it
// is counted and reserved at once, and each further piece is appended in place (`append`), so the
// store holds each list once and WebKit never more than a piece.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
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
  // Starts a list of `length` bytes for `owner` with its first bytes and gives its handle. The whole
  // length counts against what the store may hold from now on; nullopt when it would exceed that,
  // or when `first` is longer than `length`.
  [[nodiscard]] std::optional<std::string> begin(const void* owner, std::size_t length,
                                                 std::vector<std::uint8_t> first);
  // How many bytes the list under `handle` still awaits, when `owner` began it; nullopt otherwise.
  [[nodiscard]] std::optional<std::size_t> missing(const void* owner, std::string_view handle);
  // Appends the next bytes of a list that `owner` began. Bytes beyond the length it was begun with
  // drop the list; false then, and when there is no such list of `owner`'s.
  [[nodiscard]] bool append(const void* owner, std::string_view handle, std::span<const std::uint8_t> bytes);
  // The list under `handle` when `owner` put it and all of its bytes have arrived, removed from the
  // store; nullopt otherwise. A list taken before it is whole is dropped.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> take(const void* owner, std::string_view handle);
  // The same for a reader that cannot name the window, over the loopback HTTP route of answers: the
  // handle, a secret given only to the list's own window, is then what shows the right to it.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> take_by_handle(std::string_view handle);
  // Drops every list of `owner` (its window has closed).
  void forget(const void* owner);

  [[nodiscard]] std::size_t held_bytes() const;

  // For tests: the time the store judges waiting by.
  void set_clock(Clock::time_point (*now)()) { now_ = now; }

 private:
  struct Entry {
    const void* owner;
    std::vector<std::uint8_t> bytes;
    std::size_t length;      // what the list holds when whole; counted in held_ from the start
    Clock::time_point since;  // its last piece
  };
  void drop_expired();  // with mutex_ held
  // The entry of `owner` under `handle` after dropping the expired ones, or end(); with mutex_ held.
  std::map<std::string, Entry, std::less<>>::iterator find_own(const void* owner, std::string_view handle);
  // Removes `entry` and gives its bytes when the list is whole; with mutex_ held.
  std::optional<std::vector<std::uint8_t>> take_entry(std::map<std::string, Entry, std::less<>>::iterator entry);
  void drop(std::map<std::string, Entry, std::less<>>::iterator entry);  // with mutex_ held

  ByteStoreLimits limits_;
  Clock::time_point (*now_)() = &Clock::now;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;  // guarded by mutex_
  std::size_t held_ = 0;                               // guarded by mutex_: the entries' lengths
};

}  // namespace shell
