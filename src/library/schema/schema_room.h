#pragma once
// The library's schema room: the checks of one asset's metadata on its own, apart from the files
// on disk. The repository's JSON Schema (public/asset.schema.json) is compiled once and evaluated
// against each raw record within a bounded budget of work, and the library's own record rules
// check what a schema cannot say; both add validation findings and never fail. The compiler and
// the evaluator share metadata_schema_parts.h, the room's own.
//
// Above the media room, which it does not use; below validation and registration. It uses the
// library's ground (the root's type directories, its codes). Code outside the room includes this
// header or one it includes.

#include "library/schema/metadata_schema.h"  // IWYU pragma: export
#include "library/schema/record_checks.h"  // IWYU pragma: export
