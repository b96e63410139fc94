#pragma once
// The registration preflight: everything a registration would check, and what it would do,
// without writing anything under the root. It fixes the new asset's identity from its file name and
// type, hashes and probes the source, builds the metadata that would be written, checks it against
// the schema and the account catalog, and finds an asset of the same content (a duplicate that a
// merge could take) or with the same id or path (a conflict). The registration itself runs the
// locked form again under the exclusive lock and compares checksum and catalog version with what
// the user saw.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "domain/asset_inputs.h"
#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "library/validation/validation.h"
#include "platform/file_ops.h"

namespace library {

// A registration file name split at its last ".".
struct RegistrationFileName {
  std::string_view stem;
  std::string_view extension;
};

// "legal-background.png": a slug stem and an extension of ASCII a-z and 0-9. Anything that could
// name a directory, a control character or a relative path is refused first, then a name without
// a ".", then a stem or an extension outside the rule; all as codes::unsafe_filename.
std::expected<RegistrationFileName, domain::LibraryError> split_registration_filename(std::string_view filename);

// "font_effect" and "glow-01" give "font-effect-glow-01".
std::string proposed_asset_id(std::string_view asset_type, std::string_view stem);

// The source with every link resolved; it must be a regular file.
std::expected<std::filesystem::path, domain::LibraryError> canonical_registration_source(
    std::string_view source_path, platform::FileOps& ops = platform::system_file_ops());

// The metadata against public/asset.schema.json, the types the accounts in its scopes enable, and
// the record rules; the first failure.
std::expected<void, domain::LibraryError> validate_registration_metadata(
    const std::filesystem::path& root, const domain::AssetMetadata& metadata,
    platform::FileOps& ops = platform::system_file_ops());

// The checks under a lock the caller holds (shared or exclusive) with no journal pending. `reads`,
// when given, receives what the whole-library validation read (a registration rebuilds the catalog
// from it under the same lock).
std::expected<domain::RegistrationPreflight, domain::LibraryError> preflight_registration_locked(
    const std::filesystem::path& root, const domain::RegistrationInput& input,
    platform::FileOps& ops = platform::system_file_ops(), ValidationReads* reads = nullptr);

// The command: the root canonicalized, its lock taken shared for the whole check, and a pending
// registration journal refused (codes::registration_recovery_required), since only an operation that
// takes the lock exclusively may finish or undo it.
std::expected<domain::RegistrationPreflight, domain::LibraryError> preflight_registration(
    std::string_view root, const domain::RegistrationInput& input,
    platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
