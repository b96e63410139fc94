#pragma once
// The exact bytes of the library's two kinds of metadata file, and their publication. Every asset
// is stored twice: in its sidecar beside the media and as an element of `public/catalog.json`.
// The bytes matter beyond their meaning: a sidecar's SHA-256 is the asset's metadata version and
// the catalog's is the catalog version a registration must present, so the same records always
// give the same bytes (pretty JSON, two spaces, records in their writer's order, generic objects
// in byte-wise key order, one final "\n").
//
// The catalog is never edited in place: it is rebuilt from every sidecar under `public`, with the
// record being written put in place of (or added as) its own sidecar.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "library/registration/registration_journal.h"
#include "library/validation/validation.h"
#include "platform/file_ops.h"

namespace library {

class RegistrationDirectories;

// The sidecar bytes of one asset.
std::expected<std::string, domain::LibraryError> json_bytes(const domain::AssetMetadata& metadata);

// The new catalog from every sidecar under `public_directory` (the inventory's walk; its first
// problem fails the rebuild) with `record` in place of the sidecar at `sidecar`.
std::expected<std::string, domain::LibraryError> build_catalog_bytes(
    const std::filesystem::path& public_directory, const std::filesystem::path& sidecar,
    const domain::AssetMetadata& record, platform::FileOps& ops = platform::system_file_ops());

// As above, from the validation's reads when there are any (`catalog_bytes_from_reads`).
std::expected<std::string, domain::LibraryError> build_catalog_bytes(
    const std::filesystem::path& public_directory, const std::filesystem::path& sidecar,
    const domain::AssetMetadata& record, const ValidationReads* reads,
    platform::FileOps& ops = platform::system_file_ops());

// The same from the sidecar files of the library (in the inventory's order): the one at
// `sidecar` replaced by `record` (or `record` added when that sidecar does not exist yet), then
// ordered by id and path.
std::expected<std::string, domain::LibraryError> catalog_bytes_from_sidecars(
    const std::vector<std::filesystem::path>& sidecars, const std::filesystem::path& sidecar,
    const domain::AssetMetadata& record, platform::FileOps& ops = platform::system_file_ops());

// The same from what the validation before the change read (`validate_canonical_library` with
// its reads): its walk and its sidecar bytes stand in for walking and reading again. The bytes are
// those `build_catalog_bytes` would give for the same files.
std::expected<std::string, domain::LibraryError> catalog_bytes_from_reads(
    const ValidationReads& reads, const std::filesystem::path& sidecar, const domain::AssetMetadata& record,
    platform::FileOps& ops = platform::system_file_ops());

// The catalog bytes of records already in catalog order.
std::string catalog_array_bytes(const std::vector<domain::AssetMetadata>& records);

// The same for records held elsewhere, written in `parts` slices side by side (0: as many as the
// size is worth) and joined; the bytes do not depend on `parts`.
std::string catalog_array_bytes(const std::vector<const domain::AssetMetadata*>& records, std::size_t parts = 0);

// `public/catalog.json` replaced by the staged "catalog.new" (checked against the journal's
// digest), then the journal advanced to "catalog_published".
std::expected<void, domain::LibraryError> publish_catalog(const std::filesystem::path& root,
                                                          RegistrationDirectories& directories,
                                                          RegistrationJournal& journal);

// The asset's sidecar replaced by the staged "sidecar.new" (checked against the journal's
// digest), then the journal advanced to "sidecar_published".
std::expected<void, domain::LibraryError> publish_duplicate_sidecar(const std::filesystem::path& root,
                                                                    RegistrationDirectories& directories,
                                                                    RegistrationJournal& journal);

}  // namespace library
