#pragma once
// The state of one run as the pipeline's files tell it: "rendered" once "final.mp4" is a file,
// else "failed" when a stage of "pipeline-state.json" failed, else "review" while a draft edit
// decision list waits, else "processing". The analysis and the render both answer with it.

#include <expected>
#include <filesystem>
#include <string_view>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"

namespace script_workflow {

// The run snapshot object (keys in byte-wise order when written): `runId`, `status`, the contents
// of "pipeline-state.json", "edl.draft.json" and "alignment.json" that exist, `stage` and
// `message` of the first failed stage by name (or `stage` "edl" for a review), `finalVideoPath`
// and `qaPassed`. The first unreadable or broken file is the error.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> snapshot(
    const std::filesystem::path& root, std::string_view run_id, platform::FileOps& ops = platform::system_file_ops());

}  // namespace script_workflow
