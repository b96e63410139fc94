#pragma once
// A registration whose content is already in the library as a single-file asset is merged into
// that asset instead of storing the same bytes twice: the asset's lists gain what the
// registration adds, and its sidecar and the catalog are rewritten through a registration
// transaction. The media file stays as it is.

#include <expected>
#include <filesystem>

#include "domain/asset_inputs.h"
#include "domain/library_error.h"
#include "library/validation/validation.h"
#include "platform/file_ops.h"

namespace library {

// The duplicate of the preflight with the lists of its proposed metadata merged in. The caller
// holds the root's exclusive lock, has recovered and has matched the checksum and catalog version.
// `reads`: what the preflight's validation read under the same lock, for the catalog rebuild.
std::expected<domain::RegistrationResult, domain::LibraryError> merge_duplicate_registration(
    const std::filesystem::path& root, const domain::RegistrationPreflight& preflight,
    platform::FileOps& ops = platform::system_file_ops(), const ValidationReads* reads = nullptr);

}  // namespace library
