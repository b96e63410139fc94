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

#include <expected>
#include <filesystem>
#include <string_view>

#include "domain/library_error.h"
#include "library/registration_journal.h"
#include "platform/file_ops.h"

namespace library {

std::expected<void, domain::LibraryError> recover_incomplete_registration(
    const std::filesystem::path& canonical_root, platform::FileOps& ops = platform::system_file_ops());

// What a process killed during a preparation, before its journal existed, leaves at the root:
// its working directory with a full copy of the staged media, and perhaps the journal's temporary
// file. No journal names them, so recovery never sees them. Run by every exclusive operation once
// recovery has left no journal: each entry whose name is exactly one of those two forms
// (".velmora-asset-manager-registration-{pid}-{n}", "..{journal}.registration-{pid}-{n}.tmp") and
// whose process is not running on this machine (kill(pid, 0) fails with ESRCH) is removed; a
// directory through its handle with the identity checks of a transaction's own clean-up, a
// temporary file only while it is a regular file. Anything else, a running process's leftovers
// and whatever fails a check stay where they are; nothing here fails the operation.
void remove_abandoned_registration_leftovers(const std::filesystem::path& canonical_root,
                                             platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
