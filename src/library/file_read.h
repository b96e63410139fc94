#pragma once
// The asset library reads files by path through the program's bounded readers
// ("platform/file_read.h"): regular files only, opened non-blocking, whole reads capped.

#include <cstdint>

#include "platform/file_read.h"

namespace library {

using platform::OpenFile;
using platform::open_regular_file;
using platform::read_exact_at;
using platform::read_up_to_at;
using platform::read_whole_file;
using platform::read_whole_open_file;

// The caps on whole-file reads: an account catalog, an app configuration, a sidecar, the schema or
// a preset; and the aggregate catalog of a library.
using platform::document_read_limit;
inline constexpr std::uint64_t catalog_read_limit = 1ull << 30;

}  // namespace library
