/*
 * Serializes asset metadata to JSON, rebuilds the aggregate catalog from the sidecar files, and
 * publishes staged files during a registration. A rebuild runs from the inventory of the public
 * directory through parallel sidecar reads to a sort and one JSON array, with the record being
 * registered supplied from memory. Publishing checks a staged file against the hash in the
 * journal, moves it over the public file and then persists the new phase, so the journal must hold
 * its hashes before either publish function is called.
 */
#include "library/catalog_bytes.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "json/json.h"
#include "lib/runtime.h"
#include "library/file_read.h"
#include "library/inventory.h"
#include "library/path_components.h"
#include "library/registration_directories.h"
#include "library/registration_files.h"

namespace library {

namespace fs = std::filesystem;
using domain::AssetMetadata;
using domain::LibraryError;

namespace {

constexpr std::string_view rebuild_failed = "registration_catalog_rebuild_failed";

// Both a failed read and a failed parse become the rebuild error at this sidecar's path; only the
// cause text tells them apart.
std::expected<AssetMetadata, LibraryError> read_sidecar(const fs::path& path) {
  auto unreadable = [&](std::string_view cause) {
    return LibraryError(std::string(rebuild_failed), domain::with_cause("隣接JSONを読み込めません", cause)).at_path(path);
  };
  auto text = read_whole_file(path, document_read_limit);
  if (!text) return std::unexpected(unreadable(text.error().message()));
  auto record = domain::asset_metadata_from_text(*text);
  if (!record) return std::unexpected(unreadable(record.error().message));
  return std::move(*record);
}

// A staged file of the working directory, checked against its digest in the journal, moved over
// `target_name` in the directory that `target` gives (asked only once the staged file passed).
template <class Target>
std::expected<void, LibraryError> publish_staged(const fs::path& root, RegistrationDirectories& directories,
                                                 std::string_view staged_name, const std::string& expected_hash,
                                                 Target target, std::string_view target_name,
                                                 const fs::path& target_parent) {
  auto working = directories.transaction();
  if (!working) return std::unexpected(std::move(working.error()));
  const fs::path staged_path = root / directories.working_directory_name.value_or("") / std::string(staged_name);
  // The check comes before the target directory is asked for, so a staged file that fails it ends
  // the publish with the destination untouched.
  auto artifact = open_verified_artifact(directories.ops(), *working, staged_name, expected_hash, staged_path);
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  std::expected<int, LibraryError> directory = target();
  if (!directory) return std::unexpected(std::move(directory.error()));
  // The artifact that was opened and checked is itself handed over, so the replacement does not
  // begin from the staged name a second time.
  return atomic_replace_from_open_artifact_at(directories.ops(), std::move(*artifact), *directory, target_name,
                                              target_parent);
}

std::expected<void, LibraryError> advance(const fs::path& root, RegistrationDirectories& directories,
                                          RegistrationJournal& journal, TransactionPhase phase) {
  // The phase is set in memory first because the journal object is what gets persisted. When
  // persisting fails, the caller's journal already carries the new phase although an error is
  // returned.
  journal.phase = phase;
  auto persisted = persist_transaction_journal(root, directories, journal);
  if (!persisted) return std::unexpected(std::move(persisted.error().error));
  return {};
}

}  // namespace

std::expected<std::string, LibraryError> json_bytes(const AssetMetadata& metadata) {
  // The writer replaces ill-formed UTF-8 and writes every other value, so it cannot fail here.
  std::string bytes;
  bytes.reserve(128);
  domain::write_asset_metadata(metadata, bytes, json::Form::pretty, 2);
  // The final newline belongs to the returned bytes, so a digest taken over them covers it too.
  bytes.push_back('\n');
  return bytes;
}

std::string catalog_array_bytes(const std::vector<AssetMetadata>& records) {
  std::string bytes;
  bytes.reserve(128);
  {
    // The inner block ends the writer's life before the newline is appended to the buffer it was
    // writing into. No records still give a valid empty array.
    json::Writer writer(bytes, json::Form::pretty, 2);
    writer.begin_array();
    for (const AssetMetadata& record : records) domain::write_asset_metadata(record, writer);
    writer.end_array();
  }
  bytes.push_back('\n');
  return bytes;
}

std::expected<std::string, LibraryError> catalog_bytes_from_sidecars(const std::vector<fs::path>& sidecars,
                                                                     const fs::path& sidecar,
                                                                     const AssetMetadata& record) {
  // Every sidecar is read and parsed side by side (a registration rebuilds from all of them); the
  // first failure in inventory order is the one reported, as a sequential read would find it.
  std::vector<std::optional<std::expected<AssetMetadata, LibraryError>>> read(sidecars.size());
  lib::run_parallel(sidecars.size(), lib::processor_lanes(), [&](std::size_t index, std::size_t) {
    // Each index writes only its own slot, so the lanes need no lock. The slot of the sidecar
    // being registered stays empty, and its file is not read, because the record in memory
    // replaces whatever the file holds.
    if (!same_path(sidecars[index], sidecar)) read[index] = read_sidecar(sidecars[index]);
  });
  std::vector<AssetMetadata> records;
  records.reserve(sidecars.size() + 1);
  bool seen = false;
  for (auto& entry : read) {
    // An empty slot can only mean the sidecar that was skipped above, since a failed read leaves
    // an error in its slot rather than nothing.
    if (!entry) {
      records.push_back(domain::copy_asset_metadata(record));
      seen = true;
      continue;
    }
    if (!*entry) return std::unexpected(std::move(entry->error()));
    records.push_back(std::move(**entry));
  }
  // A new registration's sidecar may not be in the inventory yet. With sidecars a and b on disk
  // and c being registered, no slot is empty and the record is added here as the third, which is
  // why the reserve above allows one extra.
  if (!seen) records.push_back(domain::copy_asset_metadata(record));
  // The order depends on the records and not on where their sidecars lie: ids b, a, a with paths
  // x, z, y come out as a/y, a/z, b/x. Records equal in both id and path keep their inventory
  // order.
  std::stable_sort(records.begin(), records.end(), [](const AssetMetadata& a, const AssetMetadata& b) {
    if (a.id != b.id) return a.id < b.id;
    return a.path < b.path;
  });
  return catalog_array_bytes(records);
}

std::expected<std::string, LibraryError> build_catalog_bytes(const fs::path& public_directory, const fs::path& sidecar,
                                                             const AssetMetadata& record) {
  std::vector<domain::ValidationIssue> issues;
  FilesystemInventory inventory = inventory_filesystem(public_directory, issues);
  // A single inventory issue stops the rebuild, because a directory that could not be listed would
  // silently drop its assets from the catalog. Only the first issue's message and path are passed
  // on, under the rebuild code.
  if (!issues.empty()) {
    domain::ValidationIssue& first = issues.front();
    return std::unexpected(LibraryError(std::string(rebuild_failed), std::move(first.message), std::move(first.path)));
  }
  return catalog_bytes_from_sidecars(inventory.sidecar_files, sidecar, record);
}

std::expected<void, LibraryError> publish_catalog(const fs::path& root, RegistrationDirectories& directories,
                                                  RegistrationJournal& journal) {
  auto published = publish_staged(
      root, directories, "catalog.new", journal.catalog_after_hash,
      [&]() -> std::expected<int, LibraryError> { return directories.public_directory.get(); }, "catalog.json",
      root / "public");
  // The phase advances only after the file is in place. If the process stops between the two
  // steps, the journal still names the earlier phase while the new catalog is already public, so
  // code that reads the phase has to allow for that.
  if (!published) return published;
  return advance(root, directories, journal, TransactionPhase::catalog_published);
}

std::expected<void, LibraryError> publish_duplicate_sidecar(const fs::path& root, RegistrationDirectories& directories,
                                                            RegistrationJournal& journal) {
  // The sidecar's directory is passed as a callable, so a failure to obtain it is reported only
  // once the staged sidecar has matched its hash.
  auto published = publish_staged(
      root, directories, "sidecar.new", journal.sidecar_after_hash, [&] { return directories.sidecar(); },
      directories.sidecar_name, directories.sidecar_parent_path());
  if (!published) return published;
  return advance(root, directories, journal, TransactionPhase::sidecar_published);
}

}  // namespace library
