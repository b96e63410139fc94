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

}  // namespace library
