#pragma once
// Whole-library validation: the one definition of a healthy library. Every problem becomes a
// finding and the checks go on; the result is healthy exactly when no finding was made.

#include <chrono>
#include <filesystem>
#include <string>

#include "domain/library_error.h"

namespace library {

// Checks the library at a root that `canonicalize_root` accepted, in a fixed order of steps:
// account catalog, aggregate catalog, schema, each entry against the schema and as a record,
// duplicate ids and public paths, each record's rules, media, sidecar, frame count and checksum,
// duplicate content of single files and of frames, the inventory of `public` against the catalog,
// and the catalog entries against the sidecars. The caller holds the root's lock.
//
// Every file is hashed once, the independent reads and digests spread over the blocking pool; the
// findings keep the order of the steps whatever order the work finished in.
domain::LibraryHealth validate_canonical_library(const std::filesystem::path& root);

// `validatedAt`: RFC 3339 in UTC with milliseconds ("2026-12-15T10:00:00.000Z"), or "unknown" for a
// time outside the years 0000 to 9999.
std::string format_validated_at(std::chrono::sys_time<std::chrono::milliseconds> time);

}  // namespace library
