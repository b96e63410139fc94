/*
 * Turns asset records into the bytes of a sidecar or of the whole catalog, and moves staged
 * versions of both files into place. A rebuild takes sidecar contents from disk or from an earlier
 * validation, swaps in the record being written, sorts the result and serializes it, in parallel
 * slices when there are many records. Publication is a separate stage: the staged file is
 * verified, moved over its target, and only then is the journal's phase advanced. That order
 * matters because recovery chooses between finishing and undoing by the recorded phase.
 */
#include "library/registration/catalog_bytes.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "json/json.h"
#include "platform/parallel.h"
#include "library/error_codes.h"
#include "platform/file_read.h"
#include "library/validation/inventory.h"
#include "platform/path_components.h"
#include "library/registration/registration_directories.h"
#include "library/registration/registration_files.h"

namespace library {

namespace fs = std::filesystem;
using domain::AssetMetadata;
using domain::LibraryError;

namespace {

// Read failures and parse failures share this code and wording; only the cause differs.
LibraryError sidecar_unreadable(const fs::path& path, std::string_view cause) {
  return LibraryError(std::string(codes::registration_catalog_rebuild_failed),
                      domain::with_cause("隣接JSONを読み込めません", cause))
      .at_path(path);
}

// `path` is used only to label the error; the text may come from disk or from bytes held since
// validation.
std::expected<AssetMetadata, LibraryError> sidecar_from_bytes(std::string_view text, const fs::path& path) {
  auto record = json::read_text<domain::AssetMetadata>(text);
  if (!record) return std::unexpected(sidecar_unreadable(path, record.error().message));
  return std::move(*record);
}

std::expected<AssetMetadata, LibraryError> read_sidecar(const fs::path& path, platform::FileOps& ops) {
  auto text = platform::read_whole_file(path, platform::document_read_limit, ops);
  if (!text) return std::unexpected(sidecar_unreadable(path, text.error().message()));
  return sidecar_from_bytes(*text, path);
}

// Keeps the walk's own message and path and replaces only the code, so the caller sees a rebuild
// failure that names the offending entry.
LibraryError rebuild_walk_failed(domain::ValidationIssue first) {
  return LibraryError(std::string(codes::registration_catalog_rebuild_failed), std::move(first.message),
                      std::move(first.path));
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
  auto artifact = open_verified_artifact(directories.ops(), *working, staged_name, expected_hash, staged_path);
  // The opened artifact that passed the digest check is itself handed on to the replacement.
  // Reopening it by name here would allow a different file to be published than the one checked.
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  std::expected<int, LibraryError> directory = target();
  if (!directory) return std::unexpected(std::move(directory.error()));
  return atomic_replace_from_open_artifact_at(directories.ops(), std::move(*artifact), *directory, target_name,
                                              target_parent);
}

// The phase is set in memory before it is written. If persisting fails, the caller's journal
// object already carries the new phase although an error is returned.
std::expected<void, LibraryError> advance(const fs::path& root, RegistrationDirectories& directories,
                                          RegistrationJournal& journal, TransactionPhase phase) {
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
  json::write_into(metadata, bytes, json::Form::pretty, 2);
  bytes.push_back('\n');
  return bytes;
}

std::string catalog_array_bytes(const std::vector<const AssetMetadata*>& records, std::size_t parts) {
  // A slice is written as an array of its own; its elements then stand exactly as they would in
  // the whole array ("\n  " before each, "," between), so the slices are joined by cutting each
  // one's "[" and closing "\n]" and putting "," between them.
  constexpr std::size_t records_per_part = 512;
  // One slice per started block of 512 records, but no more than the processor lanes. For 1300
  // records, (1300 + 511) / 512 gives 3, so eight lanes still produce 3 slices.
  if (parts == 0)
    parts = std::min(platform::processor_lanes(), (records.size() + records_per_part - 1) / records_per_part);
  // With no records the line above gives 0, which is raised to 1 here. The upper bound keeps a
  // caller's `parts` from exceeding the record count, so no slice is empty when several are
  // joined; an empty array would not have the "\n]" ending that the join cuts off.
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(records.size(), 1));
  const auto write_slice = [&](std::size_t begin, std::size_t end, std::string& out) {
    json::Writer writer(out, json::Form::pretty, 2);
    writer.begin_array();
    for (std::size_t i = begin; i < end; ++i) json::write_into(*records[i], writer);
    writer.end_array();
  };
  std::string bytes;
  if (parts == 1) {
    bytes.reserve(128);
    write_slice(0, records.size(), bytes);
    bytes.push_back('\n');
    return bytes;
  }
  std::vector<std::string> slices(parts);
  // Each part writes only its own preallocated string, so no locking is needed. The bounds meet
  // without gaps or overlap: 1300 records in 3 parts give 0 to 433, 433 to 866 and 866 to 1300.
  platform::run_parallel(parts, parts, [&](std::size_t part, std::size_t) {
    write_slice(records.size() * part / parts, records.size() * (part + 1) / parts, slices[part]);
  });
  // An upper bound that avoids regrowth. Each slice loses three bytes and the join adds one comma
  // between slices plus four bytes of brackets and newlines, so two slices totalling S bytes end
  // up as S - 1.
  std::size_t size = 2;
  for (const std::string& slice : slices) size += slice.size();
  bytes.reserve(size);
  bytes.push_back('[');
  for (std::size_t part = 0; part < parts; ++part) {
    if (part > 0) bytes.push_back(',');
    const std::string& slice = slices[part];
    // Skips "[" and leaves off "\n]", three bytes in all. A slice "[\n  {}\n]" has 8 bytes, and
    // the 5 starting at index 1 are "\n  {}".
    bytes.append(slice, 1, slice.size() - 3);
  }
  bytes.append("\n]\n");
  return bytes;
}

// Builds a list of pointers to the records and leaves the number of slices to the other overload.
// The order is taken as given; nothing is sorted here.
std::string catalog_array_bytes(const std::vector<AssetMetadata>& records) {
  std::vector<const AssetMetadata*> held;
  held.reserve(records.size());
  for (const AssetMetadata& record : records) held.push_back(&record);
  return catalog_array_bytes(held);
}

namespace {

// The rebuild itself: `read(index)` gives the record of the index-th sidecar of the inventory.
// Every sidecar is read and parsed side by side (a registration rebuilds from all of them); the
// first failure in inventory order is the one reported, as a sequential read would find it.
template <class Read>
std::expected<std::string, LibraryError> rebuild_catalog(const std::vector<fs::path>& sidecars, const fs::path& sidecar,
                                                         const AssetMetadata& record, const Read& read) {
  // A slot has three states: empty for the sidecar being replaced, an error, or a record. The
  // vector has its full size from the start, so parallel readers fill separate slots and the
  // pointers collected below stay valid.
  std::vector<std::optional<std::expected<AssetMetadata, LibraryError>>> read_records(sidecars.size());
  platform::run_parallel(sidecars.size(), platform::processor_lanes(), [&](std::size_t index, std::size_t) {
    // The replaced sidecar is not read at all, so an unreadable or malformed old version of it
    // cannot fail the rebuild.
    if (!platform::same_path(sidecars[index], sidecar)) read_records[index] = read(index);
  });
  std::vector<const AssetMetadata*> records;
  records.reserve(sidecars.size() + 1);
  bool seen = false;
  for (auto& entry : read_records) {
    if (!entry) {
      records.push_back(&record);
      seen = true;
      continue;
    }
    // This loop runs in inventory order after all reads have finished, which makes the reported
    // error independent of which thread failed first.
    if (!*entry) return std::unexpected(std::move(entry->error()));
    records.push_back(&**entry);
  }
  // No slot was left empty, so the record's sidecar is not in the inventory yet and the record is
  // added as a new asset.
  if (!seen) records.push_back(&record);
  // The new record is sorted by its own values like the rest, wherever its sidecar stood in the
  // walk. Pairs (b, /x), (a, /z), (a, /y) come out as (a, /y), (a, /z), (b, /x). Full ties keep
  // their inventory order, so the bytes stay reproducible.
  std::stable_sort(records.begin(), records.end(), [](const AssetMetadata* a, const AssetMetadata* b) {
    if (a->id != b->id) return a->id < b->id;
    return a->path < b->path;
  });
  // Must come before the slots are reset, because `records` points into them.
  std::string bytes = catalog_array_bytes(records);
  // Freed one by one, the records would cost as much again as reading them did.
  platform::run_parallel(read_records.size(), platform::processor_lanes(),
                         [&](std::size_t index, std::size_t) { read_records[index].reset(); });
  return bytes;
}

}  // namespace

std::expected<std::string, LibraryError> catalog_bytes_from_sidecars(const std::vector<fs::path>& sidecars,
                                                                     const fs::path& sidecar,
                                                                     const AssetMetadata& record,
                                                                     platform::FileOps& ops) {
  return rebuild_catalog(sidecars, sidecar, record,
                         [&](std::size_t index) { return read_sidecar(sidecars[index], ops); });
}

std::expected<std::string, LibraryError> catalog_bytes_from_reads(const ValidationReads& reads, const fs::path& sidecar,
                                                                  const AssetMetadata& record, platform::FileOps& ops) {
  // A walk that met a problem may have missed sidecars, and a catalog built from it would silently
  // drop those assets.
  if (reads.walk_problem) return std::unexpected(rebuild_walk_failed(*reads.walk_problem));
  const auto& sidecars = reads.sidecar_files;
  return rebuild_catalog(sidecars, sidecar, record, [&](std::size_t index) {
    // An index beyond the stored bytes is treated like a sidecar without bytes and falls back to
    // the disk.
    const auto& bytes = index < reads.sidecar_bytes.size() ? reads.sidecar_bytes[index] : std::nullopt;
    // A sidecar the validation could not read is read here, so that its failure reads the same.
    return bytes ? sidecar_from_bytes(*bytes, sidecars[index]) : read_sidecar(sidecars[index], ops);
  });
}

std::expected<std::string, LibraryError> build_catalog_bytes(const fs::path& public_directory, const fs::path& sidecar,
                                                             const AssetMetadata& record, platform::FileOps& ops) {
  std::vector<domain::ValidationIssue> issues;
  FilesystemInventory inventory = inventory_filesystem(public_directory, issues, ops);
  // Any issue stops the rebuild, even if sidecars were found, and the first one is reported.
  if (!issues.empty()) return std::unexpected(rebuild_walk_failed(std::move(issues.front())));
  return catalog_bytes_from_sidecars(inventory.sidecar_files, sidecar, record, ops);
}

std::expected<std::string, LibraryError> build_catalog_bytes(const fs::path& public_directory, const fs::path& sidecar,
                                                             const AssetMetadata& record, const ValidationReads* reads,
                                                             platform::FileOps& ops) {
  // A null `reads` means no validation results are at hand, so the directory is walked and every
  // other sidecar is read from disk.
  if (reads) return catalog_bytes_from_reads(*reads, sidecar, record, ops);
  return build_catalog_bytes(public_directory, sidecar, record, ops);
}

// If the process stops after the replacement but before the journal is written, the journal still
// shows the earlier phase and recovery takes the rollback path. Advancing the phase first would
// record a publication that might not have happened.
std::expected<void, LibraryError> publish_catalog(const fs::path& root, RegistrationDirectories& directories,
                                                  RegistrationJournal& journal) {
  auto published = publish_staged(
      root, directories, "catalog.new", journal.catalog_after_hash,
      [&]() -> std::expected<int, LibraryError> { return directories.public_directory.get(); }, "catalog.json",
      root / "public");
  // A failed publication leaves the phase as it was. A failure in the next step, by contrast, is
  // returned with the new catalog already in place.
  if (!published) return published;
  return advance(root, directories, journal, TransactionPhase::catalog_published);
}

std::expected<void, LibraryError> publish_duplicate_sidecar(const fs::path& root, RegistrationDirectories& directories,
                                                            RegistrationJournal& journal) {
  // The sidecar's directory is requested through the callback only after the staged file has
  // passed its digest check, so a bad staged file is reported before any problem with the
  // destination.
  auto published = publish_staged(
      root, directories, "sidecar.new", journal.sidecar_after_hash, [&] { return directories.sidecar(); },
      directories.sidecar_name, directories.sidecar_parent_path());
  if (!published) return published;
  return advance(root, directories, journal, TransactionPhase::sidecar_published);
}

}  // namespace library
