/*
 * Edits the descriptive fields of one asset and publishes the result to its sidecar JSON and the
 * catalog as one transaction. `update_asset` takes the whole-library lock, validates the library,
 * finds the asset's catalog record, and reads the sidecar, which must match both the caller's
 * version and that record before the patch is applied. The new contents of both files are built in
 * memory first, so an error up to that point returns before a journal is prepared. A version is
 * the SHA-256 of the sidecar's bytes, and the one returned is what the next edit has to pass.
 */
#include "library/metadata_update.h"

#include <filesystem>
#include <utility>

#include "library/registration/catalog_bytes.h"
#include "library/error_codes.h"
#include "library/json_file.h"
#include "library/loading.h"
#include "library/registration/preflight.h"
#include "library/public_path.h"
#include "library/registration/registration_directories.h"
#include "library/registration/registration_files.h"
#include "library/registration/registration_transaction.h"
#include "library/root.h"
#include "library/validation/validation.h"
#include "library/registration/write_destination.h"
#include "platform/sha256.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

namespace {

constexpr std::string_view edited_elsewhere_message =
    "素材メタデータが編集開始後に更新されました。最新状態を再読み込みして編集し直してください。";

// An absent optional leaves the member as it was, while a present one replaces it whole: tags {a,
// b} patched with {c} become {c}, and a present but empty list clears them.
template <class T>
void replace_when_given(T& member, const std::optional<T>& given) {
  if (given) member = *given;
}

// The first catalog element that reads as a record with this id (the validation kept only those
// that are objects and read; the others are passed over, as the library's own readers do).
std::optional<domain::AssetMetadata> catalog_entry(const std::vector<domain::AssetMetadata>& records,
                                                   std::string_view id) {
  for (const domain::AssetMetadata& record : records) {
    if (record.id == id) return domain::copy_asset_metadata(record);
  }
  return std::nullopt;
}

}  // namespace

// Works on a copy, so the caller's record stays as it was. Members not named here, such as the id,
// path, checksum and collection, pass through unchanged; `update_asset` relies on that when it
// journals `updated.path` against directories opened for the catalog entry's path.
domain::AssetMetadata apply_metadata_patch(const domain::AssetMetadata& metadata,
                                           const domain::AssetMetadataPatch& patch) {
  domain::AssetMetadata patched = domain::copy_asset_metadata(metadata);
  replace_when_given(patched.label, patch.label);
  replace_when_given(patched.description, patch.description);
  replace_when_given(patched.account_scopes, patch.account_scopes);
  replace_when_given(patched.tags, patch.tags);
  replace_when_given(patched.recommended_uses, patch.recommended_uses);
  replace_when_given(patched.avoid_uses, patch.avoid_uses);
  replace_when_given(patched.aliases, patch.aliases);
  if (patch.provenance) patched.provenance = domain::copy_asset_provenance(*patch.provenance);
  if (patch.origin) patched.origin = *patch.origin;
  return patched;
}

std::expected<domain::UpdateAssetResult, LibraryError> update_asset(std::string_view root_text,
                                                                    std::string_view asset_id,
                                                                    std::string_view expected_version,
                                                                    const domain::AssetMetadataPatch& patch,
                                                                    platform::FileOps& ops) {
  auto locked = lock_for_whole_library(root_text, ops);
  if (!locked) return std::unexpected(std::move(locked.error()));
  const fs::path& root = locked->root;
  // This validation's reads serve the steps up to the catalog rebuild; the one after publishing
  // reads the disk again.
  ValidationReads reads;
  // This has to run before the lookup below, because it fills `reads.catalog_records`, where
  // `catalog_entry` searches.
  if (!validate_canonical_library(root, reads, ops).ok) {
    return std::unexpected(
        LibraryError(
            std::string(codes::library_invalid),
            "素材ライブラリに検証エラーがあるため、編集を開始できません。先にライブラリ状態を修復してください。")
            .at_path(root));
  }

  const fs::path public_directory = root / "public";
  const fs::path catalog = public_directory / "catalog.json";
  std::optional<domain::AssetMetadata> entry = catalog_entry(reads.catalog_records, asset_id);
  if (!entry) {
    return std::unexpected(
        LibraryError("asset_not_found",
                     "素材ID「" + std::string(asset_id) + "」が見つかりません。ライブラリを再読み込みしてください。")
            .at_path(catalog));
  }

  // This one flag picks both the sidecar's path and the transaction kind, so the two have to be
  // derived from the same record.
  const bool collection = entry->collection.has_value();
  if (auto destination = validate_write_destination(root, entry->path, false, collection, ops); !destination) {
    return std::unexpected(std::move(destination.error()));
  }
  auto target = safe_asset_target(public_directory, entry->path);
  if (!target) return std::unexpected(LibraryError(std::string(codes::unsafe_asset_path), std::string(target.error())));
  const fs::path sidecar = sidecar_path(*target, collection);
  const TransactionKind kind = collection ? TransactionKind::collection_metadata_update
                                          : TransactionKind::metadata_update;

  auto directories = RegistrationDirectories::open_root(ops, root);
  if (!directories) return std::unexpected(std::move(directories.error()));
  // The same `directories` object serves the sidecar read here and both transaction steps below,
  // so the version is checked in the directories that the transaction then works with.
  if (auto opened = directories->open_asset(kind, entry->path); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  auto sidecar_directory = directories->sidecar();
  if (!sidecar_directory) return std::unexpected(std::move(sidecar_directory.error()));
  auto current = read_file_at(ops, *sidecar_directory, directories->sidecar_name, sidecar);
  if (!current) return std::unexpected(std::move(current.error()));

  // The digest covers the raw bytes, so a sidecar that was merely reformatted, say `{}` to `{ }`,
  // also counts as edited elsewhere.
  if (expected_version.empty() || platform::sha256_hex(*current) != expected_version) {
    return std::unexpected(
        LibraryError(std::string(codes::metadata_version_conflict), std::string(edited_elsewhere_message))
            .at_path(sidecar));
  }
  auto stored = parse_json_record<domain::AssetMetadata>(*current);
  if (!stored) {
    return std::unexpected(LibraryError(std::string(codes::sidecar_invalid),
                                        domain::with_cause("編集対象の隣接JSONを読み込めません", stored.error()))
                               .at_path(sidecar));
  }
  // The version vouches for the sidecar alone; this catches a catalog that disagrees with it.
  // Parsed records are compared, so layout differences do not matter here.
  if (!json::equal(*stored, *entry)) {
    return std::unexpected(LibraryError(std::string(codes::metadata_version_conflict),
                                        "隣接JSONとカタログの内容が一致しません。最新状態を再読み込みしてください。")
                               .at_path(sidecar));
  }

  domain::AssetMetadata updated = apply_metadata_patch(*stored, patch);
  if (auto valid = validate_registration_metadata(root, updated, ops); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto sidecar_bytes = json_bytes(updated);
  if (!sidecar_bytes) return std::unexpected(std::move(sidecar_bytes.error()));
  // Both files are built from `updated`, which keeps them in the agreement that the next edit's
  // comparison demands.
  auto catalog_bytes = build_catalog_bytes(public_directory, sidecar, updated, &reads, ops);
  if (!catalog_bytes) return std::unexpected(std::move(catalog_bytes.error()));

  auto journal = prepare_transaction(root, *directories,
                                     {.kind = kind,
                                      .asset_path = updated.path,
                                      .expected_checksum = updated.checksum.value,
                                      .expected_sidecar_version = expected_version,
                                      .sidecar_bytes = *sidecar_bytes,
                                      .catalog_bytes = *catalog_bytes});
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto health = complete_transaction(root, *directories, *journal, "metadata_validation_failed");
  if (!health) return std::unexpected(std::move(health.error()));

  domain::UpdateAssetResult result;
  // Hashes the very bytes given to the transaction, so the caller can edit again without reloading
  // as long as the sidecar stays unchanged. `updated` is moved from only now, after its last use.
  result.metadata_version = platform::sha256_hex(*sidecar_bytes);
  result.metadata = std::move(updated);
  result.asset_count = health->asset_count;
  return result;
}

}  // namespace library
