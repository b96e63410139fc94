/*
 * Repeats the preflight under the library lock and lets the registration go ahead only if the
 * result still agrees with what the caller presents. Control falls through a series of refusals:
 * stale catalog, stale file content, duplicate content, then a taken id or path. What survives is
 * either merged into the duplicate or written as a new asset. The reads collected by the preflight
 * are handed to that last step, so the catalog can be rebuilt without reading every sidecar again.
 */
#include "library/register_entry.h"

#include <filesystem>
#include <utility>

#include "library/registration/duplicate_merge.h"
#include "library/error_codes.h"
#include "library/loading.h"
#include "library/media/media_probe.h"
#include "library/registration/preflight.h"
#include "library/registration/registration_metadata.h"
#include "library/registration/registration_transaction.h"
#include "platform/text.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

namespace {

// Shared by both catalog comparisons, so the caller gets the same code whichever one notices the
// change.
LibraryError catalog_changed(const fs::path& catalog) {
  return LibraryError("registration_catalog_changed",
                      "素材カタログが事前確認時から更新されました。最新状態を読み込み、もう一度事前確認してください。")
      .at_path(catalog);
}

// The error points at the path of the asset that holds the value, not at the file being
// registered.
LibraryError taken(std::string_view code, std::string_view what, const std::string& value,
                   const domain::AssetMetadata& holder) {
  return LibraryError(std::string(code), std::string(what) + "「" + value + "」は素材「" + holder.id +
                                             "」で使用済みです。ファイル名を変更してください。")
      .at_path_text(holder.path);
}

}  // namespace

std::expected<domain::RegistrationResult, LibraryError> register_asset(std::string_view root_text,
                                                                       const domain::RegistrationInput& input,
                                                                       std::string_view expected_checksum,
                                                                       std::string_view expected_catalog_version,
                                                                       bool merge_duplicate, platform::FileOps& ops) {
  // `locked` must live until the function returns, because `root` refers into it.
  auto locked = lock_for_whole_library(root_text, ops);
  if (!locked) return std::unexpected(std::move(locked.error()));
  const fs::path& root = locked->root;

  // Compared before the source is read again: a changed catalog means a new preflight anyway.
  const fs::path catalog = root / "public" / "catalog.json";
  auto catalog_digest = sha256_file(catalog, ops);
  if (!catalog_digest) {
    return std::unexpected(
        LibraryError(std::string(codes::asset_catalog_invalid),
                     domain::with_cause("素材カタログを読み込めません", catalog_digest.error().message()))
            .at_path(catalog));
  }
  // An empty version is refused outright, so a caller cannot skip the comparison by leaving it
  // out.
  if (expected_catalog_version.empty() || *catalog_digest != expected_catalog_version) {
    return std::unexpected(catalog_changed(catalog));
  }

  // The preflight's validation is the one before the change: the catalog is rebuilt from its reads.
  ValidationReads reads;
  auto preflight = preflight_registration_locked(root, domain::copy_registration_input(input), ops, &reads);
  if (!preflight) return std::unexpected(std::move(preflight.error()));
  // The first digest and the preflight's were taken at different moments. Comparing again ties the
  // expected version to the catalog state the preflight actually worked from.
  if (preflight->catalog_version != expected_catalog_version) return std::unexpected(catalog_changed(catalog));
  if (expected_checksum.empty() || preflight->checksum.value != expected_checksum) {
    return std::unexpected(LibraryError(std::string(codes::registration_checksum_changed),
                                        "ファイル内容が事前確認時から変わりました。もう一度事前確認してください。")
                               .at_path_text(platform::lossy_utf8(input.source_path)));
  }

  if (preflight->duplicate) {
    const domain::AssetMetadata& duplicate = *preflight->duplicate;
    // Tested before consent is looked at, so agreeing to a merge cannot override an id or path
    // held by a third asset.
    if (const domain::AssetMetadata* other = duplicate_owner_conflict(*preflight)) {
      return std::unexpected(
          LibraryError("registration_conflict_other_asset",
                       "同一内容の素材「" + duplicate.id + "」とは別の素材「" + other->id +
                           "」が生成予定IDまたはパスを使用しています。ファイル名を変更してください。")
              .at_path_text(other->path));
    }
    // A duplicate ends in this branch with or without consent; the id and path tests below
    // therefore concern new content only.
    if (merge_duplicate) return merge_duplicate_registration(root, *preflight, ops, &reads);
    return std::unexpected(
        LibraryError("duplicate_confirmation_required",
                     "同じ内容の素材「" + duplicate.id + "」が登録済みです。差分を確認して統合を明示承認してください。")
            .at_path_text(duplicate.path));
  }
  // When both the id and the path are taken, the id is the one reported.
  if (preflight->id_conflict) {
    return std::unexpected(
        taken("registration_id_conflict", "生成予定ID", preflight->proposed_id, *preflight->id_conflict));
  }
  if (preflight->path_conflict) {
    return std::unexpected(
        taken(codes::registration_path_conflict, "生成予定パス", preflight->proposed_path, *preflight->path_conflict));
  }
  return write_new_registration(root, input.source_path, *preflight, ops, &reads);
}

}  // namespace library
