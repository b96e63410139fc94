#pragma once
// Loading a whole library for the interface (its accounts, every catalog entry as an asset record,
// and a fresh validation), the validation command on its own, and the asset record of one entry.

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "domain/library_snapshot.h"
#include "library/root_lock.h"
#include "platform/file_ops.h"

namespace library {

// The canonical root with its lock held exclusively, any unfinished registration completed or
// undone, and what killed preparations left behind removed: where every operation that judges or
// changes the whole library starts (loading, validation, the metadata update, registration).
struct LockedRoot {
  std::filesystem::path root;
  RootLock lock;
};
std::expected<LockedRoot, domain::LibraryError> lock_for_whole_library(
    std::string_view root, platform::FileOps& ops = platform::system_file_ops());

// Under the root's exclusive lock, after recovery: the accounts exactly as accounts/catalog.json
// holds them (none when it does not read), the catalog entries that read as records, in catalog
// order, and the library's health. Fails only when the root is refused, the lock cannot be taken
// or recovery refuses.
std::expected<domain::LibrarySnapshot, domain::LibraryError> load_library(
    std::string_view root, platform::FileOps& ops = platform::system_file_ops());

// The health of the library, under the root's exclusive lock, after recovery.
std::expected<domain::LibraryHealth, domain::LibraryError> validate_library(
    std::string_view root, platform::FileOps& ops = platform::system_file_ops());

// The entry followed by where the interface finds its preview (the canonical media file or first
// frame, when it lies inside the canonical `public`; else null), its sidecar (for a `path` the
// public-path rule refuses, the placeholder "invalid.asset.json" in `public`) and the SHA-256 of
// that sidecar's bytes as its version (null when it cannot be read). Never fails.
domain::AssetRecord build_asset_record(const std::filesystem::path& canonical_root, domain::AssetMetadata metadata,
                                       platform::FileOps& ops = platform::system_file_ops());
// The records of many entries at once, in their order, built side by side.
std::vector<domain::AssetRecord> build_asset_records(const std::filesystem::path& canonical_root,
                                                     std::vector<domain::AssetMetadata> entries,
                                                     platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
