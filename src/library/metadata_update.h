#pragma once
// Editing the descriptive metadata of one existing asset. The editor presents the digest of the
// sidecar it started from; the update refuses when that sidecar has changed since, or when it no
// longer agrees with its catalog entry, and otherwise rewrites the sidecar and the catalog through
// a registration transaction.

#include <expected>
#include <string_view>

#include "domain/asset_inputs.h"
#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "platform/file_ops.h"

namespace library {

// The metadata with each member the patch carries put in place as it came (nothing trimmed or
// made unique; provenance and origin replaced whole, further keys included).
domain::AssetMetadata apply_metadata_patch(const domain::AssetMetadata& metadata,
                                           const domain::AssetMetadataPatch& patch);

// Under the root's exclusive lock, after recovery, on a healthy library: the asset `asset_id`
// whose sidecar still has the SHA-256 `expected_version`, patched, checked and published.
std::expected<domain::UpdateAssetResult, domain::LibraryError> update_asset(
    std::string_view root, std::string_view asset_id, std::string_view expected_version,
    const domain::AssetMetadataPatch& patch, platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
