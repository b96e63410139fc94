#pragma once
// After the analysis: the reviewed edit decision list (EDL) is stored in the run and the pipeline
// renders "final.mp4" from it; the export copies that video to a place the user chose.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"

namespace script_workflow {

inline constexpr std::size_t edl_max_entries = 10'000;

// The EDL rules: `schema_version` "1.0", 1 to 10,000 `entries`, and every entry with its
// position as `index`, a `take` named in `takes`, whole non-negative milliseconds with the source
// end after its start, a `script_line_id` of 1 to 100 bytes and both handles. The error names the
// first entry that breaks a rule.
[[nodiscard]] std::expected<void, domain::LibraryError> check_edl(const json::Value& edl);

// "coverage-subjects.json": `schema_version` "1.0" and the plan's `coverageSubjects` array (empty
// without a plan or without that array).
[[nodiscard]] json::Value coverage_subjects(const std::optional<json::Value>& plan);

// Stores the EDL and the coverage subjects, runs the pipeline and answers the snapshot of the
// rendered run.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> render(
    std::string_view root, std::string_view account, std::string_view run_id, const json::Value& edl,
    platform::FileOps& ops = platform::system_file_ops());

// Copies the run's "final.mp4" over the absolute ".mp4" destination (through a temporary file
// beside it, so a failed copy leaves whatever was there) and answers the destination's text.
[[nodiscard]] std::expected<std::string, domain::LibraryError> export_video(
    std::string_view root, std::string_view account, std::string_view run_id, std::string_view destination,
    platform::FileOps& ops = platform::system_file_ops());

}  // namespace script_workflow
