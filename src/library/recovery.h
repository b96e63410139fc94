#pragma once
// The recovery step that every operation judging or changing the whole library runs first, right
// after it has taken the root's lock exclusively: a registration that did not reach its end left
// its journal at the root, and nothing may read the library as healthy until that registration
// is finished or undone.
//
// Finishing and undoing come with the registration transaction itself. Until then this step
// checks for the journal only: without one there is nothing to do; with one it refuses, so a
// half-published registration is never validated or shown as if it stood.

#include <expected>
#include <filesystem>
#include <string_view>

#include "domain/library_error.h"
#include "platform/file_ops.h"

namespace library {

inline constexpr std::string_view registration_journal_name = ".velmora-asset-manager-registration-journal.json";

std::expected<void, domain::LibraryError> recover_incomplete_registration(
    const std::filesystem::path& canonical_root, platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
