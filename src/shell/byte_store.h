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
//
// An answer's list may also be handed to the page while the program still fills it (a relayed
// body as it downloads): `begin_filling` gives a FillingList that the program appends to from its
// own thread and that the media server writes out as its bytes come, so that the download and the
// page's fetch overlap. It is still taken once and held once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/filling_list.h"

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
  // A whole list for a reader that cannot name the window, over the loopback HTTP route of answers:
  // the handle, a secret given only to the list's own window, is then what shows the right to it.
  // The list is lent, not taken: a delivery over a socket can break off, and the page then fetches
  // the list from the app scheme (`take`). It stays in the store, and is not lent again, until the
  // reader says how its delivery went (`returned`); nullptr when there is no such list.
  using Lent = std::shared_ptr<const std::vector<std::uint8_t>>;
  [[nodiscard]] Lent lend_by_handle(std::string_view handle);
  // Delivered whole, a lent list leaves the store; broken off, it waits for its window again, for
  // the store's whole wait.
  void returned(std::string_view handle, bool delivered);
  // Starts a list of `length` bytes for `owner` that the program fills while the page may fetch
  // it, and gives its handle and the list to fill; nullopt when the length would exceed what the
  // store may hold. The length counts against that until the list has been written out whole or
  // has failed. A list not fetched within the store's wait is dropped (and abandoned) like any
  // other; one being written out waits on its producer, whose own time-outs end it.
  struct Begun {
    std::string handle;
    std::shared_ptr<FillingList> list;
  };
  [[nodiscard]] std::optional<Begun> begin_filling(const void* owner, std::size_t length);
  // The filling list under `handle` for the media server to write out, once; nullptr when there is
  // none, it has been taken already, or it has failed. (`take` and `lend_by_handle` never give a
  // filling list: a reader of a whole list cannot wait for it.)
  [[nodiscard]] std::shared_ptr<FillingList> take_filling(std::string_view handle);
  // Why the filling list of `owner` under `handle` failed, once; nullopt when it has not failed
  // (or is no list of `owner`'s).
  [[nodiscard]] std::optional<std::string> failure(const void* owner, std::string_view handle);
  // Drops every list of `owner` (its window has closed); a filling one is abandoned, so that its
  // producer stops.
  void forget(const void* owner);

  // Lets go of the lists that have finished: a filling list written out whole or being written out
  // whole (its bytes then live only as long as the media server's write needs them), and the bytes
  // of a failed one, whose reason stays. Called when a producer ends, so that a finished list is not
  // held until the store's next use.
  void settle();

  // What the waiting lists hold, once the expired and the finished ones have gone.
  [[nodiscard]] std::size_t held_bytes();

  // For tests: the time the store judges waiting by.
  void set_clock(Clock::time_point (*now)()) { now_ = now; }

 private:
  struct Entry {
    const void* owner;
    std::vector<std::uint8_t> bytes;
    std::size_t length;      // what the list holds when whole; counted in held_ while it is
    Clock::time_point since;  // its last piece
    // A list that the program fills (`begin_filling`); `bytes` is then unused. Once it has failed
    // only its rejection is kept, for the window to ask for, and it no longer counts.
    std::shared_ptr<FillingList> filling = nullptr;
    bool taken = false;  // the filling list is being written out
    std::optional<std::string> rejection = std::nullopt;
    // A whole list lent out (`lend_by_handle`): its bytes, shared with the reader, instead of
    // `bytes`; `out` while the reader's delivery runs.
    std::shared_ptr<std::vector<std::uint8_t>> lent = nullptr;
    bool out = false;
  };
  // Drops the expired lists and those written out whole, and keeps only the rejection of the
  // failed ones; with mutex_ held.
  void drop_expired();
  // The entry of `owner` under `handle` after dropping the expired ones, or end(); with mutex_ held.
  std::map<std::string, Entry, std::less<>>::iterator find_own(const void* owner, std::string_view handle);
  // Removes `entry` and gives its bytes when the list is whole; with mutex_ held.
  std::optional<std::vector<std::uint8_t>> take_entry(std::map<std::string, Entry, std::less<>>::iterator entry);
  void drop(std::map<std::string, Entry, std::less<>>::iterator entry);  // with mutex_ held
  // Keeps `entry` under a fresh handle and counts its length; with mutex_ held, room checked.
  std::string insert(Entry entry);

  ByteStoreLimits limits_;
  Clock::time_point (*now_)() = &Clock::now;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;  // guarded by mutex_
  std::size_t held_ = 0;                               // guarded by mutex_: the entries' lengths
};

}  // namespace shell
