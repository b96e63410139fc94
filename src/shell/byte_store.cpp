#include "shell/byte_store.h"

#include <utility>

#include "platform/random.h"

namespace shell {

ByteStore::ByteStore(ByteStoreLimits limits) : limits_(limits) {}

void ByteStore::drop_expired() {
  const auto oldest = now_() - limits_.max_wait;
  std::erase_if(entries_, [&](const auto& item) {
    if (item.second.since >= oldest) return false;
    held_ -= item.second.length;
    return true;
  });
}

std::map<std::string, ByteStore::Entry, std::less<>>::iterator ByteStore::find_own(const void* owner,
                                                                                    std::string_view handle) {
  drop_expired();
  auto found = entries_.find(handle);
  if (found == entries_.end() || found->second.owner != owner) return entries_.end();
  return found;
}

void ByteStore::drop(std::map<std::string, Entry, std::less<>>::iterator entry) {
  held_ -= entry->second.length;
  entries_.erase(entry);
}

std::optional<std::string> ByteStore::put(const void* owner, std::vector<std::uint8_t> bytes) {
  const std::size_t length = bytes.size();
  return begin(owner, length, std::move(bytes));
}

std::optional<std::string> ByteStore::begin(const void* owner, std::size_t length, std::vector<std::uint8_t> first) {
  if (first.size() > length) return std::nullopt;
  std::lock_guard lock(mutex_);
  drop_expired();
  if (length > limits_.max_bytes - held_) return std::nullopt;
  if (first.size() < length) {
    // Reserved, not filled: the pages are taken as the pieces arrive, and no piece moves the list.
    std::vector<std::uint8_t> whole;
    whole.reserve(length);
    whole.insert(whole.end(), first.begin(), first.end());
    first = std::move(whole);
  }
  std::string handle = platform::random_hex(16);
  held_ += length;
  entries_.insert_or_assign(handle, Entry{owner, std::move(first), length, now_()});
  return handle;
}

std::optional<std::size_t> ByteStore::missing(const void* owner, std::string_view handle) {
  std::lock_guard lock(mutex_);
  auto found = find_own(owner, handle);
  if (found == entries_.end()) return std::nullopt;
  return found->second.length - found->second.bytes.size();
}

bool ByteStore::append(const void* owner, std::string_view handle, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  auto found = find_own(owner, handle);
  if (found == entries_.end()) return false;
  Entry& entry = found->second;
  if (bytes.size() > entry.length - entry.bytes.size()) {
    drop(found);
    return false;
  }
  entry.bytes.insert(entry.bytes.end(), bytes.begin(), bytes.end());
  entry.since = now_();
  return true;
}

std::optional<std::vector<std::uint8_t>> ByteStore::take_entry(std::map<std::string, Entry, std::less<>>::iterator entry) {
  const bool whole = entry->second.bytes.size() == entry->second.length;
  std::vector<std::uint8_t> bytes = std::move(entry->second.bytes);
  drop(entry);
  if (!whole) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> ByteStore::take(const void* owner, std::string_view handle) {
  std::lock_guard lock(mutex_);
  auto found = find_own(owner, handle);
  if (found == entries_.end()) return std::nullopt;
  return take_entry(found);
}

std::optional<std::vector<std::uint8_t>> ByteStore::take_by_handle(std::string_view handle) {
  std::lock_guard lock(mutex_);
  drop_expired();
  auto found = entries_.find(handle);
  if (found == entries_.end()) return std::nullopt;
  return take_entry(found);
}

void ByteStore::forget(const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) {
    if (item.second.owner != owner) return false;
    held_ -= item.second.length;
    return true;
  });
}

std::size_t ByteStore::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace shell
