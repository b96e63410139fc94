#pragma once
// A byte list that the program fills while its reader already writes out what has come: the byte
// store keeps it under its handle ("shell/byte_store.h"), the media server's byte-list route
// writes it out ("shell/media_server.h").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// A list of a known length that its producer appends to while its reader writes out what has
// come so far. Thread-safe. Its room is reserved whole at the start, so appending never moves the
// bytes already there: a reader may go on reading the first `filled` bytes outside the lock, and
// they never change again.
class FillingList {
 public:
  enum class State {
    filling,
    whole,
    failed,     // the producer could not give every byte: `rejection` says why
    abandoned,  // nobody waits for the bytes any more: the producer stops
  };
  struct Progress {
    const std::uint8_t* data;
    std::size_t filled;
    State state;
  };

  explicit FillingList(std::size_t length);
  FillingList(const FillingList&) = delete;
  FillingList& operator=(const FillingList&) = delete;

  [[nodiscard]] std::size_t length() const { return length_; }
  [[nodiscard]] Progress progress() const;
  // Called after every append and when the list ends, on the thread that did it and outside the
  // lock: the reader's wake-up. Replaces an earlier one; an empty function removes it.
  void on_progress(std::function<void()> wake);

  // The producer's side. Appending fails, and changes nothing, once the list is not filling any
  // more or when the bytes go beyond its length; the list is whole once all of them are there.
  [[nodiscard]] bool append(std::span<const std::uint8_t> bytes);
  // Ends a list that is still filling as failed; `rejection` is what its reader is told instead.
  void fail(std::string rejection);
  // The reader's side: gives up a list that is still filling.
  void abandon();
  // Why the list failed; nullopt unless it has.
  [[nodiscard]] std::optional<std::string> rejection() const;

 private:
  void wake();  // without mutex_ held

  const std::size_t length_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;  // guarded by mutex_; its room never changes after the start
  State state_ = State::filling;     // guarded by mutex_
  std::string rejection_;            // guarded by mutex_
  std::function<void()> wake_;       // guarded by mutex_
};

inline FillingList::FillingList(std::size_t length) : length_(length) { bytes_.reserve(length); }

inline FillingList::Progress FillingList::progress() const {
  std::lock_guard lock(mutex_);
  return Progress{bytes_.data(), bytes_.size(), state_};
}

inline void FillingList::on_progress(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

inline void FillingList::wake() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    wake = wake_;
  }
  if (wake) wake();
}

inline bool FillingList::append(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::filling || bytes.size() > length_ - bytes_.size()) return false;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    if (bytes_.size() == length_) state_ = State::whole;
  }
  wake();
  return true;
}

inline void FillingList::fail(std::string rejection) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::filling) return;
    state_ = State::failed;
    rejection_ = std::move(rejection);
  }
  wake();
}

inline void FillingList::abandon() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::filling) return;
    state_ = State::abandoned;
  }
  wake();
}

inline std::optional<std::string> FillingList::rejection() const {
  std::lock_guard lock(mutex_);
  if (state_ != State::failed) return std::nullopt;
  return rejection_;
}

}  // namespace shell
