/*
 * Adapts the asset library's preflight and register functions to the two callables the analysis
 * takes. Both keep no state: the checksum and catalog version found by the first come back as
 * arguments of the second, so the analysis carries them between the calls.
 */
#include "script_workflow/footage_library.h"

#include <utility>

#include "library/registration/preflight.h"
#include "library/register_entry.h"

namespace script_workflow {

FootageLibrary asset_library_footage() {
  return FootageLibrary{
      [](const std::string& root,
         const domain::RegistrationInput& input) -> std::expected<FootagePreflight, domain::LibraryError> {
        auto preflight = library::preflight_registration(root, input);
        if (!preflight) return std::unexpected(std::move(preflight.error()));
        // Only the presence of a duplicate or conflict is passed on; the library's details about
        // it are dropped here.
        return FootagePreflight{std::move(preflight->checksum.value), std::move(preflight->catalog_version),
                                preflight->duplicate.has_value(), preflight->id_conflict.has_value(),
                                preflight->path_conflict.has_value()};
      },
      [](const std::string& root, const domain::RegistrationInput& input, const std::string& expected_checksum,
         const std::string& expected_catalog_version,
         bool merge) -> std::expected<domain::AssetMetadata, domain::LibraryError> {
        auto registered = library::register_asset(root, input, expected_checksum, expected_catalog_version, merge);
        if (!registered) return std::unexpected(std::move(registered.error()));
        // Moved out of a local result that ends here; whatever else the library reported is
        // discarded.
        return std::move(registered->metadata);
      },
  };
}

}  // namespace script_workflow
