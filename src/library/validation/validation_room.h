#pragma once
// The library's validation room: whole-library validation, the one definition of a healthy
// library, and the inventory of what lies under `public` that it walks. The list of findings one
// validation builds (validation_findings.h) is the room's own.
//
// Above the media and schema rooms, whose probe and record checks it runs; below registration,
// which validates the library before a change finishes. It uses the library's ground (the root,
// the account catalog, the JSON file reader, the public-path rule). Code outside the room includes
// this header or one it includes.

#include "library/validation/inventory.h"  // IWYU pragma: export
#include "library/validation/validation.h"  // IWYU pragma: export
