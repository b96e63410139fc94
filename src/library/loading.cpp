/*
 * Builds what the interface shows of a library: accounts, asset records and health. The two public
 * entry points that take a root text go through one gate, which canonicalizes the root, takes its
 * lock, recovers an interrupted registration and clears leftovers before anything is read. Records
 * are then built from catalog entries alone: a path that is refused, missing or leads outside
 * `public` leaves fields empty instead of failing the load.
 */
#include "library/loading.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/parallel.h"
#include "library/accounts.h"
#include "library/json_file.h"
#include "library/media/media_probe.h"
#include "platform/path_components.h"
#include "library/public_path.h"
#include "library/registration/recovery.h"
#include "library/root.h"
#include "library/root_lock.h"
#include "library/search.h"
#include "library/validation/validation.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// The SHA-256 of a file that lies inside `canonical_public` once its links are resolved.
std::optional<std::string> digest_within(const fs::path& file, const fs::path& canonical_public,
                                         platform::FileOps& ops) {
  auto canonical = ops.real_path(file.native());
  // The check is made on the resolved path and the digest is taken from that same path, so a link
  // inside `public` that points elsewhere yields no version.
  if (!canonical || !platform::path_within(*canonical, canonical_public)) return std::nullopt;
  auto digest = sha256_file(*canonical, ops);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

// The record of one entry, with `public` canonicalized by the caller (none when it cannot be).
domain::AssetRecord asset_record(const fs::path& public_directory, const std::optional<fs::path>& canonical_public,
                                 domain::AssetMetadata metadata, platform::FileOps& ops) {
  domain::AssetRecord record;
  auto target = safe_asset_target(public_directory, metadata.path);
  const bool collection = metadata.collection.has_value();
  // Both the target and the collection flag must be taken before `metadata` is moved into the
  // record on the next line; afterwards its path can no longer be relied on.
  const fs::path sidecar = target ? sidecar_path(*target, collection) : public_directory / "invalid.asset.json";
  record.metadata = std::move(metadata);
  record.metadata_path = domain::display_path(sidecar);
  if (canonical_public) record.metadata_version = digest_within(sidecar, *canonical_public, ops);
  // Without a target or a canonical `public` there is nothing to check a preview against, so
  // `preview_path` stays unset while the sidecar path is still reported.
  if (!target || !canonical_public) return record;

  std::optional<fs::path> candidate;
  if (!collection) {
    // A single asset is its own preview. A collection uses the first file that collection_files
    // returns, and an empty one has no preview.
    candidate = *target;
  } else if (auto frames = collection_files(*target, ops); !frames.empty()) {
    candidate = std::move(frames.front());
  }
  if (!candidate) return record;
  auto canonical = ops.real_path(candidate->native());
  if (canonical && platform::path_within(*canonical, *canonical_public)) {
    record.preview_path = domain::display_path(*canonical);
  }
  return record;
}

std::optional<fs::path> canonical_public_of(const fs::path& root, platform::FileOps& ops) {
  auto canonical = ops.real_path((root / "public").native());
  if (!canonical) return std::nullopt;
  return fs::path(std::move(*canonical));
}

}  // namespace

domain::AssetRecord build_asset_record(const fs::path& root, domain::AssetMetadata metadata, platform::FileOps& ops) {
  return asset_record(root / "public", canonical_public_of(root, ops), std::move(metadata), ops);
}

std::vector<domain::AssetRecord> build_asset_records(const fs::path& root, std::vector<domain::AssetMetadata> entries,
                                                     platform::FileOps& ops) {
  const fs::path public_directory = root / "public";
  // Resolved once and shared by all the records, so a batch does not repeat the lookup for each
  // entry.
  const std::optional<fs::path> canonical_public = canonical_public_of(root, ops);
  std::vector<domain::AssetRecord> records(entries.size());
  platform::run_parallel(entries.size(), platform::processor_lanes(), [&](std::size_t index, std::size_t) {
    // Each call touches only its own index of two vectors whose sizes no longer change, so the
    // lanes need no lock and the order of the entries is kept. The entry is moved from and must
    // not be read again.
    records[index] = asset_record(public_directory, canonical_public, std::move(entries[index]), ops);
  });
  return records;
}

std::expected<LockedRoot, domain::LibraryError> lock_for_whole_library(std::string_view root_text,
                                                                       platform::FileOps& ops) {
  auto root = canonicalize_root(root_text, ops);
  if (!root) return std::unexpected(std::move(root.error()));
  // The lock comes before recovery and cleanup because both may change files under the root. A
  // failure from here on returns without a LockedRoot.
  auto lock = lock_registration_root(*root, false, ops);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto recovered = recover_incomplete_registration(*root, ops); !recovered) {
    return std::unexpected(std::move(recovered.error()));
  }
  remove_abandoned_registration_leftovers(*root, lock->excludes_everyone(), ops);
  // The lock is handed over together with the root, so it stays with the caller's `locked` for as
  // long as the caller works on the library.
  return LockedRoot{std::move(*root), std::move(*lock)};
}

std::expected<domain::LibrarySnapshot, domain::LibraryError> load_library(std::string_view root_text,
                                                                          platform::FileOps& ops) {
  auto locked = lock_for_whole_library(root_text, ops);
  if (!locked) return std::unexpected(std::move(locked.error()));
  const fs::path& root = locked->root;

  domain::LibrarySnapshot snapshot;
  snapshot.root = domain::display_path(root);
  // An unreadable account catalog is not an error of the load: the snapshot keeps its empty
  // accounts and goes on.
  if (auto accounts =
          read_json<AccountCatalog>(root / "accounts" / "catalog.json", platform::document_read_limit, ops)) {
    snapshot.accounts = std::move(accounts->accounts);
  }
  // Read the way a search reads it, so the search that follows a load finds the catalog prepared.
  std::vector<domain::AssetMetadata> entries;
  // On failure `entries` stays empty, which gives a snapshot with no assets but still with a
  // health report.
  if (auto read = read_catalog_entries(root / "public" / "catalog.json", ops)) entries = std::move(*read);
  snapshot.health = validate_canonical_library(root, ops);
  snapshot.assets = build_asset_records(root, std::move(entries), ops);
  return snapshot;
}

std::expected<domain::LibraryHealth, domain::LibraryError> validate_library(std::string_view root_text,
                                                                            platform::FileOps& ops) {
  auto locked = lock_for_whole_library(root_text, ops);
  if (!locked) return std::unexpected(std::move(locked.error()));
  return validate_canonical_library(locked->root, ops);
}

}  // namespace library
