#pragma once
// What the analysis needs of the shared asset library to register one footage file: the preflight
// (checksum, catalog version and whether the content or the proposed identity is already there)
// and the register entry (merge into the duplicate, or a new asset). Both take the library's own
// lock for each call and report the library's errors, which the analysis passes on unchanged.
//
// The command uses `asset_library_footage()`, the library's real entries; tests hand the analysis
// a recording fake.

#include <expected>
#include <functional>
#include <string>

#include "domain/asset_inputs.h"
#include "domain/asset_metadata.h"
#include "domain/library_error.h"

namespace script_workflow {

// The findings of a preflight that the analysis decides on.
struct FootagePreflight {
  std::string checksum;         // the `value` of the preflight's checksum
  std::string catalog_version;
  bool duplicate = false;       // the same content is already an asset
  bool id_conflict = false;     // the proposed id or path belongs to an asset with other content
  bool path_conflict = false;
};

struct FootageLibrary {
  // (canonical root text, input)
  std::function<std::expected<FootagePreflight, domain::LibraryError>(const std::string&,
                                                                      const domain::RegistrationInput&)>
      preflight;
  // (canonical root text, input, expected checksum, expected catalog version, merge into the
  // duplicate) -> the metadata the library now holds for the footage
  std::function<std::expected<domain::AssetMetadata, domain::LibraryError>(
      const std::string&, const domain::RegistrationInput&, const std::string&, const std::string&, bool)>
      register_asset;
};

// The asset library's preflight and register entry.
[[nodiscard]] FootageLibrary asset_library_footage();

}  // namespace script_workflow
