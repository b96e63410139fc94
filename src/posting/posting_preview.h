#pragma once
// The posting preview of the calendar: a scheduled post whose media lives in the cloud is shown
// from the local copy that the local schedule names for the same post id, provided that copy lies
// where the web view may load it (the root's accounts or public directory).

#include <expected>
#include <string>
#include <string_view>

#include "domain/library_error.h"

namespace posting::commands {

// Whether a root-relative media path of the local schedule is one the preview may resolve: plain
// name components only (no root, no "..", not starting at "."), with one of the extensions the
// posting tools store, compared exactly.
[[nodiscard]] bool is_local_preview_media(std::string_view media);

// Command "resolve_posting_preview": the canonical absolute path of the local media of `post_id`,
// for a `media` reference that starts with "cloud:". Runs on the calling thread; only reads.
[[nodiscard]] std::expected<std::string, domain::LibraryError> resolve_posting_preview(std::string root,
                                                                                       std::string post_id,
                                                                                       std::string media);

}  // namespace posting::commands
