#pragma once
// One registration transaction: every change of the published library (a new asset, a merge into
// an asset of the same content, a metadata update) stages its bytes in a hidden working directory
// at the root, records itself in the journal, publishes file by file through held directory
// handles, validates the whole library and then either finishes or is rolled back. A process that
// stops anywhere leaves a journal from which the next exclusive operation on the root completes or
// undoes the change.
//
// Callers hold the root's exclusive lock for the whole transaction and have run recovery first,
// so no other journal exists when one starts.
//
//   auto dirs = library::RegistrationDirectories::open_root(ops, root);
//   auto journal = library::prepare_transaction(root, *dirs, {.kind = kind, .asset_path = path, ...});
//   publish..., validate, journal->phase = validated, persist, then
//   library::finish_transaction(root, *dirs);

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/asset_inputs.h"
#include "domain/library_error.h"
#include "library/registration/registration_directories.h"
#include "library/registration/registration_journal.h"
#include "library/validation/validation.h"
#include "platform/file_ops.h"
#include "platform/unique_fd.h"

namespace library {

// Every name a transaction writes in its working directory: regular files, no directory.
inline constexpr std::array<std::string_view, 5> staged_file_names = {"media.new", "sidecar.before", "sidecar.new",
                                                                      "catalog.before", "catalog.new"};

// The error of every step of a transaction: `assetId` and `field` absent, the path as display text.
domain::LibraryError registration_error(std::string_view code, std::string message,
                                        const std::optional<std::filesystem::path>& path);

// "保存後のライブラリ検証に失敗したため、変更を取り消しました: …" with the first issue (its path,
// asset and field), or the fallback path when the validation named no issue.
domain::LibraryError post_validation_error(std::string_view code, const domain::ValidationIssue* first_issue,
                                           const std::filesystem::path& fallback_path);

// Removes the working directory, then unlinks the journal, then flushes the root. On an error
// the journal stays, so the next exclusive operation completes the clean-up.
std::expected<void, domain::LibraryError> finish_transaction(const std::filesystem::path& root,
                                                             RegistrationDirectories& directories);

// The working directory emptied and removed, only while it is provably the one this transaction
// created (held handle or recorded identity).
std::expected<void, domain::LibraryError> cleanup_transaction_directory(const std::filesystem::path& root,
                                                                        RegistrationDirectories& directories);

// The type directory that this transaction created, removed when it is still that directory and
// empty; a directory another asset has filled meanwhile stays and counts as done.
std::expected<void, domain::LibraryError> remove_created_asset_directory(const std::filesystem::path& root,
                                                                         RegistrationDirectories& directories);

// What one transaction changes: the asset, the bytes it publishes and the digests it checks first.
struct TransactionPlan {
  TransactionKind kind;
  std::string_view asset_path;
  // New: the open source; otherwise none. The preparation always closes it.
  std::optional<platform::UniqueFd> media = std::nullopt;
  // The media digest the staged copy must have.
  std::string_view expected_checksum;
  // The digest the sidecar must still have (metadata updates).
  std::optional<std::string_view> expected_sidecar_version = std::nullopt;
  std::string_view sidecar_bytes;
  std::string_view catalog_bytes;
};

// Creates the working directory, stages the artifacts of the plan's kind with flushes and persists
// the journal in phase "prepared". A failed preparation cleans up what it made.
std::expected<RegistrationJournal, domain::LibraryError> prepare_transaction(const std::filesystem::path& root,
                                                                             RegistrationDirectories& directories,
                                                                             TransactionPlan plan);

// Everything after a successful preparation: the publish steps of the journal's kind, the
// whole-library validation, "validated", finishing. A failed publish or validation rolls back; the
// error is then the publish error, or `post_validation_error` with `validation_code`. On success
// the health of the validation after publishing (its `asset_count` is the operation's result).
std::expected<domain::LibraryHealth, domain::LibraryError> complete_transaction(const std::filesystem::path& root,
                                                                                RegistrationDirectories& directories,
                                                                                RegistrationJournal& journal,
                                                                                std::string_view validation_code);

// Temporary files that the transaction's process left in the root, `public`, the type directory
// and the sidecar's directory when it stopped between creating one and renaming it (names
// ".{target}.registration-{pid}-{n}.tmp" with the pid of its working directory), unlinked.
void remove_transaction_temporaries(RegistrationDirectories& directories, const RegistrationJournal& journal);

// A new single-file asset: prepare, publish media, sidecar and catalog, validate, "validated",
// finish; a failed publish or validation rolls back. `source_path` is the path as the user gave it;
// `reads`, what the preflight's validation read under the same lock, for the catalog rebuild.
std::expected<domain::RegistrationResult, domain::LibraryError> write_new_registration(
    const std::filesystem::path& root, std::string_view source_path, const domain::RegistrationPreflight& preflight,
    platform::FileOps& ops = platform::system_file_ops(), const ValidationReads* reads = nullptr);

// Restores the before-state of `journal`'s files from the working directory, records
// "rolled_back", removes a type directory the transaction created and finishes.
std::expected<void, domain::LibraryError> rollback_transaction(const std::filesystem::path& root,
                                                               RegistrationDirectories& directories,
                                                               RegistrationJournal& journal);

// True when media (new, duplicate), sidecar and catalog are all present with the journal's
// after-state digests; false when one is absent or different.
std::expected<bool, domain::LibraryError> transaction_matches_after_state(const std::filesystem::path& root,
                                                                          RegistrationDirectories& directories,
                                                                          const RegistrationJournal& journal);

// Exactly one path component beginning with ".velmora-asset-manager-registration-".
std::expected<void, domain::LibraryError> validate_transaction_directory_name(std::string_view name);

}  // namespace library
