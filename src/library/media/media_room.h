#pragma once
// The library's media room: what a file offered to the library is, and what it measures. Content
// is detected from its bytes alone, the technical facts of an image, a video or a sound are read
// from its container, a file is hashed, and detected content is held against the asset type
// chosen for it. Read-only; nothing here knows the library's records, its catalog or a
// registration. The container readers (media_formats.h) and the windowed reads under them
// (file_window.h) are the room's own.
//
// The lowest room: it uses only the library's ground (its errors and codes) and the folders below
// the library. Code outside the room includes this header or one it includes.

#include "library/media/file_type_rules.h"  // IWYU pragma: export
#include "library/media/media_probe.h"  // IWYU pragma: export
