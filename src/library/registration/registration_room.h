#pragma once
// The library's registration room: every change of the published library, made so that a process
// stopped anywhere loses nothing. The preflight checks a registration without writing; the
// transaction stages a change's bytes, records it in the journal, publishes it through held
// directory handles (the file layer: registration_files.h, registration_directories.h and the
// destination check, write_destination.h), validates the library and finishes or rolls back; and
// recovery finishes or undoes what a stopped transaction left. The exact bytes of the sidecar and
// the catalog, the metadata a registration writes and the merge of a duplicate into the asset of
// the same content serve them. The entries at the top of the library (register_entry.h,
// metadata_update.h, loading.h) drive this room.
//
// The highest room: it uses validation, schema, media and the library's ground. Code outside the
// room includes this header or one it includes.

#include "library/registration/catalog_bytes.h"  // IWYU pragma: export
#include "library/registration/duplicate_merge.h"  // IWYU pragma: export
#include "library/registration/preflight.h"  // IWYU pragma: export
#include "library/registration/recovery.h"  // IWYU pragma: export
#include "library/registration/registration_directories.h"  // IWYU pragma: export
#include "library/registration/registration_files.h"  // IWYU pragma: export
#include "library/registration/registration_journal.h"  // IWYU pragma: export
#include "library/registration/registration_metadata.h"  // IWYU pragma: export
#include "library/registration/registration_transaction.h"  // IWYU pragma: export
#include "library/registration/write_destination.h"  // IWYU pragma: export
