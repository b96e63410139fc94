#pragma once
// The registration of a file the user has preflighted. It runs the preflight again under the
// root's exclusive lock and refuses when the catalog or the file has changed since the user saw
// the preflight; a duplicate is merged only with the user's explicit consent, anything else is
// written as a new asset.

#include <expected>
#include <string_view>

#include "domain/asset_inputs.h"
#include "domain/library_error.h"
#include "platform/file_ops.h"

namespace library {

// `expected_checksum` and `expected_catalog_version` are the preflight's `checksum.value` and
// `catalogVersion`; `merge_duplicate` is the consent to merge into an asset of the same content.
std::expected<domain::RegistrationResult, domain::LibraryError> register_asset(
    std::string_view root, const domain::RegistrationInput& input, std::string_view expected_checksum,
    std::string_view expected_catalog_version, bool merge_duplicate,
    platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
