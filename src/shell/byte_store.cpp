/*
 * Keeps byte lists under random handles until they are fetched, within one byte budget and a
 * waiting time. An entry is filled by its owner with begin and append, or by a producer through a
 * shared FillingList, and leaves by being taken, delivered, forgotten or expired. A single mutex
 * guards the entries and `held_`, the sum of their lengths; the private helpers expect it to be
 * locked. Expiry needs no timer here: the public calls, apart from `returned` and `forget`, sweep
 * the entries first.
 */
#include "shell/byte_store.h"

#include <iterator>
#include <utility>

#include "platform/random.h"

namespace shell {

ByteStore::ByteStore(ByteStoreLimits limits) : limits_(limits) {}

void ByteStore::drop_expired() {
  const auto now = now_();
  // An entry exactly max_wait old still stays. With a wait of 60 and `since` at 100 it survives
  // the sweep at 160 and goes at 161, unless a rule below decides first.
  const auto oldest = now - limits_.max_wait;
  // Whether an entry leaves the store now.
  const auto leaves = [&](Entry& entry) {
    if (entry.filling) {
      // Read once, so that the checks below judge the same state.
      const FillingList::State state = entry.filling->progress().state;
      if (state == FillingList::State::failed) {
        // The bytes go with the list's last holder; the store keeps only why it failed.
        entry.rejection = entry.filling->rejection();
        entry.filling.reset();
        held_ -= entry.length;
        // Zeroed because the bytes were just given back to the budget; a later drop subtracts the
        // length again and must then take off nothing.
        entry.length = 0;
        // Restarts the wait, so the owner has the full time to ask for the reason through
        // `failure`.
        entry.since = now;
        return false;
      }
      if (entry.taken) {
        // Being written out, it waits on its producer; written out whole, it has left the store.
        if (state == FillingList::State::filling) return false;
        held_ -= entry.length;
        return true;
      }
      if (state == FillingList::State::abandoned) {
        held_ -= entry.length;
        return true;
      }
    }
    // A lent list waits on its reader's delivery, which the connection rules bound.
    if (entry.out || entry.since >= oldest) return false;
    // Reached by a list nobody fetched in time; abandoning it tells the producer's side that it is
    // no longer wanted.
    if (entry.filling) entry.filling->abandon();
    held_ -= entry.length;
    return true;
  };
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    // erase returns the next entry, which keeps the iterator valid. `leaves` has already corrected
    // `held_` by then.
    entry = leaves(entry->second) ? entries_.erase(entry) : std::next(entry);
  }
}

std::map<std::string, ByteStore::Entry, std::less<>>::iterator ByteStore::find_own(const void* owner,
                                                                                   std::string_view handle) {
  // Sweeps first, so an expired entry is not found and a failed list already shows its rejection.
  // A handle of another owner looks the same as an unknown one.
  drop_expired();
  auto found = entries_.find(handle);
  if (found == entries_.end() || found->second.owner != owner) return entries_.end();
  return found;
}

// Ends an entry and frees its share of the budget. The iterator, and references to its entry, are
// invalid afterwards.
void ByteStore::drop(std::map<std::string, Entry, std::less<>>::iterator entry) {
  if (entry->second.filling) entry->second.filling->abandon();
  held_ -= entry->second.length;
  entries_.erase(entry);
}

std::optional<std::string> ByteStore::put(const void* owner, std::vector<std::uint8_t> bytes) {
  // The size is read in a statement of its own because, within one call, the vector could be moved
  // from before size() runs.
  const std::size_t length = bytes.size();
  return begin(owner, length, std::move(bytes));
}

std::optional<std::string> ByteStore::begin(const void* owner, std::size_t length, std::vector<std::uint8_t> first) {
  if (first.size() > length) return std::nullopt;
  std::lock_guard lock(mutex_);
  drop_expired();
  // Subtracting avoids the overflow that `held_ + length` could have. With a limit of 100 and 70
  // held, 30 is accepted and 31 refused. The full length is charged now, however little of it has
  // arrived.
  if (length > limits_.max_bytes - held_) return std::nullopt;
  if (first.size() < length) {
    // Reserved, not filled: the pages are taken as the pieces arrive, and no piece moves the list.
    std::vector<std::uint8_t> whole;
    whole.reserve(length);
    whole.insert(whole.end(), first.begin(), first.end());
    first = std::move(whole);
  }
  return insert(Entry{owner, std::move(first), length, now_()});
}

// The caller must hold the lock and have checked the budget, since the length is added here
// without a test.
std::string ByteStore::insert(Entry entry) {
  std::string handle = platform::random_hex(16);
  held_ += entry.length;
  entries_.insert_or_assign(handle, std::move(entry));
  return handle;
}

std::optional<std::size_t> ByteStore::missing(const void* owner, std::string_view handle) {
  std::lock_guard lock(mutex_);
  auto found = find_own(owner, handle);
  if (found == entries_.end() || found->second.filling || found->second.rejection) return std::nullopt;
  // A list of length 10 with 4 bytes stored answers 6.
  return found->second.length - found->second.bytes.size();
}

bool ByteStore::append(const void* owner, std::string_view handle, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  auto found = find_own(owner, handle);
  if (found == entries_.end() || found->second.filling || found->second.rejection) return false;
  Entry& entry = found->second;
  // A piece larger than the remaining room ends the whole list, not just the piece: the entry is
  // dropped and its handle stops working.
  if (bytes.size() > entry.length - entry.bytes.size()) {
    drop(found);
    return false;
  }
  entry.bytes.insert(entry.bytes.end(), bytes.begin(), bytes.end());
  // The wait counts from the latest piece, so a slow upload lives on while pieces keep coming.
  entry.since = now_();
  return true;
}

std::optional<std::vector<std::uint8_t>> ByteStore::take_entry(
    std::map<std::string, Entry, std::less<>>::iterator entry) {
  Entry& held = entry->second;
  // Must be worked out before the bytes are moved. A lent list counts as whole because lending
  // moved its bytes out of `bytes`, whose size no longer tells.
  const bool whole = !held.filling && !held.rejection && (held.lent || held.bytes.size() == held.length);
  std::vector<std::uint8_t> bytes;
  if (!held.lent) {
    bytes = std::move(held.bytes);
  } else if (held.lent.use_count() == 1) {
    // A count of one means the store is the last holder, so the bytes can be moved out without
    // disturbing a reader.
    bytes = std::move(*held.lent);
  } else {
    // Its reader still holds it (a broken delivery not yet wound up): the page is given a copy.
    bytes = *held.lent;
  }
  // Runs even when the list was incomplete, so a take that answers nullopt still uses up the
  // handle.
  drop(entry);
  if (!whole) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> ByteStore::take(const void* owner, std::string_view handle) {
  std::lock_guard lock(mutex_);
  // Taking also ends a filling list and discards a rejection, so the reason for a failure must be
  // asked for before this.
  auto found = find_own(owner, handle);
  if (found == entries_.end()) return std::nullopt;
  return take_entry(found);
}

ByteStore::Lent ByteStore::lend_by_handle(std::string_view handle) {
  std::lock_guard lock(mutex_);
  drop_expired();
  auto found = entries_.find(handle);
  // A filling list is left for its own route; a rejection for its window to ask for.
  if (found == entries_.end() || found->second.filling || found->second.rejection || found->second.out) return nullptr;
  Entry& entry = found->second;
  if (!entry.lent) {
    if (entry.bytes.size() != entry.length) {
      // Taken before it was whole, as `take` would: the list is dropped.
      drop(found);
      return nullptr;
    }
    // Shared, so the reader can hold the bytes without the lock. The store keeps its reference,
    // which lets an undelivered list be lent again.
    entry.lent = std::make_shared<std::vector<std::uint8_t>>(std::move(entry.bytes));
  }
  // While this is set, further lending is refused and the entry does not expire; `returned` clears
  // it.
  entry.out = true;
  return entry.lent;
}

void ByteStore::returned(std::string_view handle, bool delivered) {
  std::lock_guard lock(mutex_);
  // The entry may be gone by now, since `take` and `forget` can remove a list that is out.
  auto found = entries_.find(handle);
  if (found == entries_.end() || !found->second.out) return;
  if (delivered) {
    drop(found);
    return;
  }
  found->second.out = false;
  // An undelivered list starts a fresh wait, in which it can be lent or taken again.
  found->second.since = now_();
}

std::optional<ByteStore::Begun> ByteStore::begin_filling(const void* owner, std::size_t length) {
  std::lock_guard lock(mutex_);
  drop_expired();
  if (length > limits_.max_bytes - held_) return std::nullopt;
  auto list = std::make_shared<FillingList>(length);
  Entry entry{owner, {}, length, now_()};
  // Entry and producer share one FillingList, through which later sweeps learn how the filling
  // went.
  entry.filling = list;
  return Begun{insert(std::move(entry)), std::move(list)};
}

std::shared_ptr<FillingList> ByteStore::take_filling(std::string_view handle) {
  std::lock_guard lock(mutex_);
  drop_expired();
  auto found = entries_.find(handle);
  if (found == entries_.end() || !found->second.filling || found->second.taken) return nullptr;
  std::shared_ptr<FillingList> list = found->second.filling;
  if (list->progress().state == FillingList::State::whole) {
    // Filled before it was fetched: once taken it has left the store, as a list written out does.
    held_ -= found->second.length;
    entries_.erase(found);
  } else {
    // The entry stays, and its length stays charged, until a sweep finds the list whole, failed or
    // abandoned. A second fetch gets nullptr.
    found->second.taken = true;
  }
  return list;
}

std::optional<std::string> ByteStore::failure(const void* owner, std::string_view handle) {
  std::lock_guard lock(mutex_);
  auto found = find_own(owner, handle);
  if (found == entries_.end() || !found->second.rejection) return std::nullopt;
  // Moved out before the drop destroys the entry. The reason is therefore given once, and asking
  // again answers nullopt.
  std::optional<std::string> rejection = std::move(found->second.rejection);
  drop(found);
  return rejection;
}

void ByteStore::forget(const void* owner) {
  std::lock_guard lock(mutex_);
  // Removes lists that are lent out as well; their readers keep the bytes alive through their own
  // shared pointer.
  std::erase_if(entries_, [&](const auto& item) {
    if (item.second.owner != owner) return false;
    if (item.second.filling) item.second.filling->abandon();
    held_ -= item.second.length;
    return true;
  });
}

void ByteStore::settle() {
  std::lock_guard lock(mutex_);
  // The sweep by itself, for when a list has changed state or aged and no other call is due.
  drop_expired();
}

std::size_t ByteStore::held_bytes() {
  std::lock_guard lock(mutex_);
  drop_expired();
  // Counts full reserved lengths, not the bytes that have arrived so far.
  return held_;
}

}  // namespace shell
