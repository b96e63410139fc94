#include "shell/byte_store.h"

#include <utility>

#include "platform/random.h"

namespace shell {

ByteStore::ByteStore(ByteStoreLimits limits) : limits_(limits) {}

void ByteStore::drop_expired() {
  const auto oldest = now_() - limits_.max_wait;
  std::erase_if(entries_, [&](const auto& item) {
    if (item.second.since >= oldest) return false;
    held_ -= item.second.bytes.size();
    return true;
  });
}

std::optional<std::string> ByteStore::put(const void* owner, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  drop_expired();
  if (bytes.size() > limits_.max_bytes - held_) return std::nullopt;
  std::string handle = platform::random_hex(16);
  held_ += bytes.size();
  entries_.insert_or_assign(handle, Entry{owner, std::move(bytes), now_()});
  return handle;
}

std::optional<std::vector<std::uint8_t>> ByteStore::take(const void* owner, std::string_view handle) {
  std::lock_guard lock(mutex_);
  drop_expired();
  auto found = entries_.find(handle);
  if (found == entries_.end() || found->second.owner != owner) return std::nullopt;
  std::vector<std::uint8_t> bytes = std::move(found->second.bytes);
  held_ -= bytes.size();
  entries_.erase(found);
  return bytes;
}

void ByteStore::forget(const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) {
    if (item.second.owner != owner) return false;
    held_ -= item.second.bytes.size();
    return true;
  });
}

std::size_t ByteStore::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace shell
