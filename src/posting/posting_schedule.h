#pragma once
// The posting schedule: one JSON document of planned posts, kept by the posting tools either in
// the cloud or in the repository's posting/schedule.json. The program reads it either way and
// writes it only to add a calendar draft; status changes and publishing go through the tools.
// The document is handled as a generic JSON value, so every member survives a rewrite.

#include <expected>
#include <filesystem>
#include <string>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"

namespace posting::commands {

// {"posts": [], "schemaVersion": 1}: the schedule of a root without a schedule file.
[[nodiscard]] json::Value empty_posting_schedule();

// posting/schedule.json under the canonical root, parsed but unchecked; the empty schedule when
// the file cannot be found (nothing is created). Text that is not UTF-8 cannot be read.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> load_local_posting_schedule(
    const std::filesystem::path& root, platform::FileOps& ops = platform::system_file_ops());

// Command "load_posting_schedule": the cloud tool's "list" answer when the tools are configured
// for the cloud, otherwise the local document.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> load_posting_schedule(std::string root);

// Command "add_posting_calendar_draft": checks the post, stores its media root-relative and its
// status as "draft", appends it to the local schedule (refusing a taken id), replaces the file,
// hands the local posts to the cloud when the tools use it, and answers the post as stored.
// Insertions of this process never overlap one another.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> add_posting_calendar_draft(std::string root,
                                                                                          json::Value post);

}  // namespace posting::commands
