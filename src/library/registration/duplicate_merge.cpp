#include "library/registration/duplicate_merge.h"

#include <utility>

#include "library/registration/catalog_bytes.h"
#include "library/error_codes.h"
#include "library/registration/preflight.h"
#include "library/public_path.h"
#include "library/registration/registration_directories.h"
#include "library/registration/registration_metadata.h"
#include "library/registration/registration_transaction.h"
#include "library/root.h"
#include "library/registration/write_destination.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

std::expected<domain::RegistrationResult, LibraryError> merge_duplicate_registration(
    const fs::path& root, const domain::RegistrationPreflight& preflight, platform::FileOps& ops,
    const ValidationReads* reads) {
  if (!preflight.duplicate) {
    return std::unexpected(LibraryError("registration_internal_error", "統合先の重複素材がありません。"));
  }
  const domain::AssetMetadata& duplicate = *preflight.duplicate;
  const domain::AssetMetadata& proposed = preflight.proposed_metadata;
  if (duplicate.collection) {
    return std::unexpected(
        LibraryError("duplicate_collection_unsupported", "単一ファイルをコレクション素材へ統合することはできません。")
            .at_path_text(duplicate.path));
  }
  const fs::path public_directory = root / "public";
  auto target = safe_asset_target(public_directory, duplicate.path);
  if (!target) return std::unexpected(LibraryError(std::string(codes::unsafe_asset_path), std::string(target.error())));
  const fs::path sidecar = sidecar_path(*target, false);
  if (auto destination = validate_write_destination(root, duplicate.path, false, false, ops); !destination) {
    return std::unexpected(std::move(destination.error()));
  }

  domain::AssetMetadata merged = domain::copy_asset_metadata(duplicate);
  merged.account_scopes = merged_scopes(duplicate.account_scopes, proposed.account_scopes);
  merged.tags = merged_unique_values(duplicate.tags, proposed.tags);
  merged.recommended_uses = merged_unique_values(duplicate.recommended_uses, proposed.recommended_uses);
  merged.avoid_uses = merged_unique_values(duplicate.avoid_uses, proposed.avoid_uses);
  TextList offered_aliases = proposed.aliases;
  offered_aliases.push_back(proposed.path);
  merged.aliases = merged_unique_values(duplicate.aliases, offered_aliases);
  if (auto valid = validate_registration_metadata(root, merged, ops); !valid) {
    return std::unexpected(std::move(valid.error()));
  }

  auto catalog_bytes = build_catalog_bytes(public_directory, sidecar, merged, reads, ops);
  if (!catalog_bytes) return std::unexpected(std::move(catalog_bytes.error()));
  auto sidecar_bytes = json_bytes(merged);
  if (!sidecar_bytes) return std::unexpected(std::move(sidecar_bytes.error()));

  auto directories = RegistrationDirectories::open_root(ops, root);
  if (!directories) return std::unexpected(std::move(directories.error()));
  auto journal = prepare_transaction(root, *directories,
                                     {.kind = TransactionKind::duplicate,
                                      .asset_path = duplicate.path,
                                      .expected_checksum = duplicate.checksum.value,
                                      .sidecar_bytes = *sidecar_bytes,
                                      .catalog_bytes = *catalog_bytes});
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto health = complete_transaction(root, *directories, *journal, codes::registration_validation_failed);
  if (!health) return std::unexpected(std::move(health.error()));
  return domain::RegistrationResult{true, std::move(merged), health->asset_count};
}

}  // namespace library
