#pragma once
// The recovery step that every operation judging or changing the whole library runs first, right
// after it has taken the root's lock exclusively: a registration that did not reach its end left
// its journal at the root, and nothing may read the library as healthy until that registration
// is finished or undone.
//
// From the journal's phase and the present state of the files the transaction is completed (its
// working directory and journal removed) when everything it published still stands and the
// library validates, and rolled back otherwise. A journal that cannot be trusted, or files that
// someone else changed since, make recovery fail and leave everything in place: every later
// operation fails the same way until the cause is removed by hand.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "domain/library_error.h"
#include "library/registration/registration_journal.h"  // IWYU pragma: export
#include "platform/file_ops.h"

namespace library {

std::expected<void, domain::LibraryError> recover_incomplete_registration(
    const std::filesystem::path& canonical_root, platform::FileOps& ops = platform::system_file_ops());

// What a process killed during a preparation, before its journal existed, leaves at the root:
// its working directory with a full copy of the staged media, and perhaps the journal's temporary
// file. No journal names them, so recovery never sees them. Run by every exclusive operation once
// recovery has left no journal, on the entries whose name is exactly one of those two forms
// (".velmora-asset-manager-registration-{pid}-{n}", "..{journal}.registration-{pid}-{n}.tmp").
//
// Such an entry exists only while its registration holds the root's lock exclusively. So when
// `lock_excludes_everyone` (the lock file and the root directory both held exclusively by the
// caller), each of them is abandoned, whatever its process id says: a process in another PID
// namespace names itself by an id that means another process here. Otherwise (the lock file's
// name is another user's and only the root directory is held) a program that takes the lock file
// alone may be writing there, and only those whose process is not running on this machine
// (kill(pid, 0) fails with ESRCH) count as abandoned.
//
// An abandoned working directory goes only when it holds nothing but the regular files a
// registration stages there; it is removed through its handle with the identity checks of a
// transaction's own clean-up. One holding anything else stays as it is, and is remembered for the
// rest of the process (by identity and last change), so that it is looked into once, not on every
// operation; what a sweep no longer meets at the root is forgotten, and past a few thousand a
// directory is left alone without being remembered. A temporary file goes only while it is a
// regular file. Whatever fails a check stays; nothing here fails the operation.
void remove_abandoned_registration_leftovers(const std::filesystem::path& canonical_root, bool lock_excludes_everyone,
                                             platform::FileOps& ops = platform::system_file_ops());

// How many left-alone working directories the process remembers now, over every root, and how
// many it remembers at most (a few hundred kilobytes).
std::size_t left_alone_directories_remembered();
inline constexpr std::size_t max_left_alone_remembered = 4096;

}  // namespace library
