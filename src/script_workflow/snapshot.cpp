/*
 * Builds the description of a run from what lies in its directory. Four JSON files are read in a
 * fixed order, the status is chosen by precedence, and the contents are then moved into the
 * answer. A missing file leaves its key out, while the first read error ends the call.
 */
#include "script_workflow/snapshot.h"

#include <optional>
#include <string>
#include <utility>

#include "script_workflow/run_files.h"
#include "script_workflow/workflow.h"

namespace script_workflow {

namespace fs = std::filesystem;

namespace {

struct FailedStage {
  std::string name;
  std::string message;
};

// The first stage, by byte-wise name (the object's own order), whose status is "failed".
std::optional<FailedStage> failed_stage(const std::optional<json::Value>& state) {
  // A missing state, or one of another shape, counts as no failure, and the status is then decided
  // by the other files.
  if (!state || !state->is_object()) return std::nullopt;
  auto stages = state->find("stages");
  if (stages == state->end() || !stages->is_object()) return std::nullopt;
  for (const auto& [name, stage] : stages->items()) {
    if (!stage.is_object()) continue;
    auto status = stage.find("status");
    if (status == stage.end() || !status->is_string() || status->get_ref<const std::string&>() != "failed") continue;
    auto error = stage.find("error");
    std::string message = error != stage.end() && error->is_string() ? error->get<std::string>()
                                                                     : std::string("処理に失敗しました。");
    return FailedStage{name, std::move(message)};
  }
  return std::nullopt;
}

}  // namespace

std::expected<json::Value, domain::LibraryError> snapshot(const fs::path& root, std::string_view run_id,
                                                          platform::FileOps& ops) {
  const fs::path directory = run_directory(root, run_id);
  std::optional<json::Value> files[4];
  // The order must match the names bound to the array below: index 0 becomes state and index 3
  // becomes qa.
  const char* const names[4] = {"pipeline-state.json", "edl.draft.json", "alignment.json", "qa-report.json"};
  for (int i = 0; i < 4; ++i) {
    auto read = read_optional_json(directory / names[i], ops);
    if (!read) return std::unexpected(std::move(read.error()));
    files[i] = std::move(*read);
  }
  auto& [state, draft, alignment, qa] = files;

  const fs::path final_video = directory / "final.mp4";
  const bool rendered = regular_file_at(final_video, ops);
  // Worked out before state is moved into the answer; it holds copies of the name and message, so
  // the move does not touch them.
  const std::optional<FailedStage> failed = failed_stage(state);
  // The first true condition wins: a video beside a failed stage gives "rendered", though that
  // stage and its message are still added below.
  const char* status = rendered ? "rendered" : failed ? "failed" : draft ? "review" : "processing";

  json::Value out = json::Value::object();
  out["runId"] = std::string(run_id);
  out["status"] = status;
  if (state) out["pipelineState"] = std::move(*state);
  if (draft) out["edlDraft"] = std::move(*draft);
  if (alignment) out["alignment"] = std::move(*alignment);
  if (failed) {
    out["stage"] = failed->name;
    out["message"] = failed->message;
  } else if (!rendered && draft) {
    out["stage"] = "edl";
  }
  if (rendered) out["finalVideoPath"] = domain::display_path(final_video);
  // Of the report just the verdict is passed on, and a "passed" that is not a boolean adds no key.
  if (qa && qa->is_object()) {
    auto passed = qa->find("passed");
    if (passed != qa->end() && passed->is_boolean()) out["qaPassed"] = passed->get<bool>();
  }
  return out;
}

}  // namespace script_workflow
