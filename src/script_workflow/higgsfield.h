#pragma once
// An account's own Higgsfield production script ("accounts/<account>/tools/
// generate-higgsfield-production.ts"), run with bun for one script candidate: it generates the
// candidate's material with the Higgsfield video service and writes the finished video. The
// program passes on the one JSON value the script prints and interprets none of it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"

namespace script_workflow::commands {

// What is kept of the script's standard output, which must hold its whole report.
inline constexpr std::size_t higgsfield_output_limit = std::size_t{64} << 20;

// Runs the script in the canonical root with bun from the tool PATH, arguments "run <script>
// --candidate <id> --concurrency 2 --json"; blocks until it has ended.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> run_higgsfield_production_tool(
    const std::filesystem::path& root, std::string_view account, std::string_view candidate_id,
    platform::FileOps& ops = platform::system_file_ops());

// Command "generate_higgsfield_script_video": the two ids, the posting root, then the run on the
// blocking pool.
[[nodiscard]] std::expected<json::Value, domain::LibraryError> generate_higgsfield_script_video(
    std::string root, std::string account, std::string candidate_id);

}  // namespace script_workflow::commands
