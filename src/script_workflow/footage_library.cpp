#include "script_workflow/footage_library.h"

namespace script_workflow {

namespace {

domain::LibraryError registration_unavailable() {
  return domain::LibraryError("library_registration_unavailable",
                              "素材ライブラリへの登録はこのビルドではまだ使えません。");
}

}  // namespace

// The asset library's registration transaction is not part of this build yet: until its preflight
// and register entry join here, an analysis stops at its first take with this error.
FootageLibrary asset_library_footage() {
  return FootageLibrary{
      [](const std::string&, const domain::RegistrationInput&) -> std::expected<FootagePreflight, domain::LibraryError> {
        return std::unexpected(registration_unavailable());
      },
      [](const std::string&, const domain::RegistrationInput&, const std::string&, const std::string&,
         bool) -> std::expected<domain::AssetMetadata, domain::LibraryError> {
        return std::unexpected(registration_unavailable());
      },
  };
}

}  // namespace script_workflow
