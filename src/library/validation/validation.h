#pragma once
// Whole-library validation: the one definition of a healthy library. Every problem becomes a
// finding and the checks go on; the result is healthy exactly when no finding was made.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/asset_metadata.h"
#include "domain/library_error.h"
#include "platform/file_ops.h"

namespace library {

// Checks the library at a root that `canonicalize_root` accepted, in a fixed order of steps:
// account catalog, aggregate catalog, schema, each entry against the schema and as a record,
// duplicate ids and public paths, each record's rules, media, sidecar, frame count and checksum,
// duplicate content of single files and of frames, the inventory of `public` against the catalog,
// and the catalog entries against the sidecars. The caller holds the root's lock.
//
// Every file is hashed once, the independent reads and digests spread over the blocking pool; the
// findings keep the order of the steps whatever order the work finished in.
//
// The path calls, the reads of the JSON files and the directory listings (the inventory's and the
// collections' frames) go through `ops`, so a test can fail one of them.
domain::LibraryHealth validate_canonical_library(const std::filesystem::path& root,
                                                 platform::FileOps& ops = platform::system_file_ops());

// How many findings a validation keeps, at the most. Further findings are counted: the list then
// ends with one codes::validation_issues_truncated finding that says how many were left out, and the
// health is decided as if every one had been kept. (A finding is also left out once the kept
// findings hold 32 MiB of text.)
inline constexpr std::size_t validation_findings_kept = 10'000;

// What one validation read, kept for the operation that validated under its lock and goes on to
// build a new catalog: the catalog's records and version, the walk of `public` and the bytes of
// every sidecar, so that none of them is read a second time. Only the validation before a change
// hands these on; the one after publishing reads the disk as it is.
struct ValidationReads {
  ValidationReads() = default;
  ValidationReads(ValidationReads&&) = default;
  ValidationReads& operator=(ValidationReads&&) = default;
  // Frees the records and bytes side by side: one by one it takes about as long as reading them.
  ~ValidationReads();

  // The SHA-256 of the catalog bytes the validation parsed; empty when the catalog did not read.
  std::string catalog_version;
  // The catalog elements that are objects and read as records, in catalog order.
  std::vector<domain::AssetMetadata> catalog_records;
  // The first problem of the walk of `public`, if any.
  std::optional<domain::ValidationIssue> walk_problem;
  // The inventory's sidecar files, in its order, each with its bytes as read (none when the read
  // failed).
  std::vector<std::filesystem::path> sidecar_files;
  std::vector<std::optional<std::string>> sidecar_bytes;
};

// The same, keeping its reads in `reads`.
domain::LibraryHealth validate_canonical_library(const std::filesystem::path& root, ValidationReads& reads,
                                                 platform::FileOps& ops = platform::system_file_ops());

// `validatedAt`: RFC 3339 in UTC with milliseconds ("2026-12-15T10:00:00.000Z"), or "unknown" for a
// time outside the years 0000 to 9999.
std::string format_validated_at(std::chrono::sys_time<std::chrono::milliseconds> time);

}  // namespace library
