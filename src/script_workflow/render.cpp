/*
 * Renders an analysed run from an edit list and copies the finished video to a place the user
 * chose. Rendering validates the list, writes the pipeline's input files into the run directory,
 * runs the pipeline and then trusts the snapshot, not the exit status alone, for the outcome.
 * Exporting checks source and destination first and copies through an atomic file, so the
 * destination is replaced only at the commit. The two share no memory; what links them is
 * final.mp4 in the run directory.
 */
#include "script_workflow/render.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_ops.h"
#include "script_workflow/run_files.h"
#include "script_workflow/snapshot.h"
#include "script_workflow/workflow.h"

namespace script_workflow {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t script_line_id_max_bytes = 100;
constexpr std::size_t copy_chunk = std::size_t{1} << 20;

std::unexpected<domain::LibraryError> edl_invalid(std::string message) {
  return std::unexpected(workflow_error("script_edl_invalid", std::move(message)));
}

// Null stands both for a missing name and for a value that is no object, so callers can probe
// untrusted JSON without a type check first. The pointer refers into `object` and lives no longer
// than it.
const json::Value* member(const json::Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// A JSON integer written without fraction or exponent and not negative: 2.0 is no whole number.
std::optional<std::uint64_t> whole_number(const json::Value& object, std::string_view name) {
  const json::Value* value = member(object, name);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Unsigned values are read as such, because one above the signed 64-bit maximum would not
  // survive the signed read below.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const std::int64_t signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

// Null also when the member exists but is no string, so a number given as a take name counts as
// missing.
const std::string* text(const json::Value& object, std::string_view name) {
  const json::Value* value = member(object, name);
  return value == nullptr ? nullptr : value->get_ptr<const std::string*>();
}

// An entry must carry its own position as index, so reordered, repeated or skipped entries fail.
// The source interval must not be empty: 1000 to 1000 is refused, 1000 to 1001 passes. The handles
// need only be present as whole numbers, so 0 is accepted. The line id is limited in bytes, not
// characters: 100 ASCII letters fit, but only 33 characters of three bytes each.
bool valid_entry(const json::Value& entry, std::size_t position, const std::unordered_set<std::string_view>& takes) {
  const std::optional<std::uint64_t> index = whole_number(entry, "index");
  const std::string* take = text(entry, "take");
  const std::optional<std::uint64_t> start = whole_number(entry, "source_start_ms");
  const std::optional<std::uint64_t> end = whole_number(entry, "source_end_ms");
  const std::string* line = text(entry, "script_line_id");
  return index == position && take != nullptr && takes.contains(*take) && start && end && *end > *start &&
         line != nullptr && !line->empty() && line->size() <= script_line_id_max_bytes &&
         whole_number(entry, "handle_in_ms") && whole_number(entry, "handle_out_ms");
}

// The whole of `source` through `file`; a read or write failure is the system's error.
std::expected<void, platform::SysError> copy_into(platform::FileOps& ops, int source, platform::AtomicFile& file) {
  std::vector<char> buffer(copy_chunk);
  for (;;) {
    auto got = ops.read(source, std::span<char>(buffer));
    if (!got) return std::unexpected(got.error());
    // A read of zero bytes is the end of the source; shorter reads than the buffer are normal and
    // just lead to another round.
    if (*got == 0) return {};
    if (auto wrote = file.write(std::string_view(buffer.data(), *got)); !wrote) {
      return std::unexpected(wrote.error().error);
    }
  }
}

// `final_info` is the status of the run's finished video, taken by the caller, and serves to
// recognise that file under any path.
std::expected<void, domain::LibraryError> check_destination(const fs::path& destination, const struct stat& final_info,
                                                            platform::FileOps& ops) {
  const auto invalid = [&](std::string message, const fs::path& path) {
    return std::unexpected(workflow_error("script_export_invalid", std::move(message), path));
  };
  const fs::path name = destination.filename();
  // The extension comparison is case-sensitive, so "clip.MP4" is refused. A file named just ".mp4"
  // is refused too, as the standard library gives a name with only a leading dot no extension.
  if (!destination.is_absolute() || name.empty() || name.extension() != ".mp4") {
    return invalid("書き出し先は .mp4 の絶対パスで指定してください。", destination);
  }
  const fs::path parent = destination.parent_path();
  if (!directory_at(parent, ops)) return invalid("書き出し先フォルダが見つかりません。", parent);
  // Copying the video onto itself through a temporary file would work, but a destination that is
  // the run's own result is a mistake the user should hear about.
  const auto existing = ops.stat_path(destination.native());
  // Device and inode together identify the file itself, which a comparison of paths would miss for
  // a hard link. A destination that cannot be examined, such as one that does not exist yet,
  // passes.
  if (existing && existing->st_dev == final_info.st_dev && existing->st_ino == final_info.st_ino) {
    return invalid("書き出し先に完成動画そのものは指定できません。", destination);
  }
  return {};
}

}  // namespace

std::expected<void, domain::LibraryError> check_edl(const json::Value& edl) {
  const std::string* version = text(edl, "schema_version");
  if (version == nullptr || *version != "1.0") return edl_invalid("schema_version は 1.0 である必要があります。");
  const json::Value* entries = member(edl, "entries");
  if (entries == nullptr || !entries->is_array() || entries->empty() || entries->size() > edl_max_entries) {
    return edl_invalid("entries は1〜10,000件で指定してください。");
  }
  // The set holds views into the strings of `edl`, which stays unchanged while the entries are
  // checked.
  std::unordered_set<std::string_view> takes;
  // A missing or malformed list leaves the set empty, and then the first entry is refused because
  // its take is unknown. Elements that are not strings are skipped.
  if (const json::Value* listed = member(edl, "takes"); listed != nullptr && listed->is_array()) {
    for (const json::Value& take : *listed) {
      if (const auto* name = take.get_ptr<const std::string*>()) takes.insert(*name);
    }
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // Stops at the first bad entry and names it by its zero-based position, so the second entry is
    // reported as entries[1].
    if (!valid_entry((*entries)[i], i, takes)) {
      return edl_invalid("entries[" + std::to_string(i) + "] の編集区間が不正です。");
    }
  }
  return {};
}

// Without a plan, or with one whose coverageSubjects is no array, the result still has the full
// shape with an empty subjects array. The subjects themselves are copied unchecked.
json::Value coverage_subjects(const std::optional<json::Value>& plan) {
  json::Value subjects = json::Value::array();
  if (plan) {
    if (const json::Value* listed = member(*plan, "coverageSubjects"); listed != nullptr && listed->is_array()) {
      subjects = *listed;
    }
  }
  json::Value out = json::Value::object();
  out["schema_version"] = "1.0";
  out["subjects"] = std::move(subjects);
  return out;
}

std::expected<json::Value, domain::LibraryError> render(std::string_view root_text, std::string_view account,
                                                        std::string_view run_id, const json::Value& edl,
                                                        platform::FileOps& ops) {
  auto root = canonical_workflow_root(root_text, account, ops);
  if (!root) return std::unexpected(std::move(root.error()));
  if (auto checked = check_run_id(run_id); !checked) return std::unexpected(std::move(checked.error()));
  const fs::path directory = run_directory(*root, run_id);
  if (!directory_at(directory, ops)) {
    return std::unexpected(workflow_error(
        "script_run_missing", "解析済みの台本処理が見つかりません。先に動画を解析してください。", directory));
  }
  const fs::path alignment = directory / "alignment.json";
  // Two levels of result: the outer one is a failed read, the inner one an absent file, which here
  // means the run has no analysis to render from.
  auto analysed = read_optional_json(alignment, ops);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  if (!*analysed)
    return std::unexpected(workflow_error("script_artifact_missing", "解析結果が見つかりません。", alignment));

  // Checked before anything is written, so a refused list leaves the edl.json of an earlier render
  // as it was.
  if (auto checked = check_edl(edl); !checked) return std::unexpected(std::move(checked.error()));
  if (auto written = write_json_atomic(directory / "edl.json", edl, ops); !written) {
    return std::unexpected(std::move(written.error()));
  }
  auto plan = read_optional_json(directory / "production-plan.json", ops);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // Written even when there is no production plan, so subjects from an earlier render cannot
  // linger.
  if (auto written = write_json_atomic(directory / "coverage-subjects.json", coverage_subjects(*plan), ops); !written) {
    return std::unexpected(std::move(written.error()));
  }

  auto run = run_pipeline(*root, run_id, std::nullopt, {});
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->exit.success()) return std::unexpected(pipeline_error("script_render_failed", *run));

  auto state = snapshot(*root, run_id, ops);
  if (!state) return std::unexpected(std::move(state.error()));
  // A successful exit is not enough: the run must also read back as rendered, otherwise the caller
  // would be told of a video that is not there.
  if (state->at("status") != "rendered") {
    return std::unexpected(workflow_error("script_render_incomplete",
                                          "パイプラインは終了しましたが、完成動画を確認できません。",
                                          directory / "final.mp4"));
  }
  return std::move(*state);
}

std::expected<std::string, domain::LibraryError> export_video(std::string_view root_text, std::string_view account,
                                                              std::string_view run_id,
                                                              std::string_view destination_text,
                                                              platform::FileOps& ops) {
  auto root = canonical_workflow_root(root_text, account, ops);
  if (!root) return std::unexpected(std::move(root.error()));
  if (auto checked = check_run_id(run_id); !checked) return std::unexpected(std::move(checked.error()));
  const fs::path final_video = run_directory(*root, run_id) / "final.mp4";
  const auto final_status = ops.stat_path(final_video.native());
  if (!final_status || !S_ISREG(final_status->st_mode)) {
    return std::unexpected(workflow_error("script_final_missing", "書き出す完成動画が見つかりません。", final_video));
  }
  const struct stat& final_info = *final_status;
  const fs::path destination(destination_text);
  if (auto checked = check_destination(destination, final_info, ops); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  const auto failed = [&](const platform::SysError& cause) {
    return std::unexpected(workflow_error(
        "script_export_failed", domain::with_cause("完成動画を書き出せません", cause.message()), destination));
  };
  // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the check
  // above; it does not change reads of a regular file.
  auto source = ops.open(final_video.native(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!source) return failed(source.error());
  platform::AtomicOptions options;
  options.mode = 0666;  // before the umask, as a plain copy would be created
  options.keep_existing_mode = true;
  auto file = platform::AtomicFile::create(ops, destination.native(), std::move(options));
  if (!file) return failed(file.error().error);
  // Returning here leaves the file uncommitted, so a partial copy does not take the destination's
  // place.
  if (auto copied = copy_into(ops, source->get(), *file); !copied) return failed(copied.error());
  // A commit can report an error after the new file has already taken the destination's place. The
  // video is then where the user asked for it, so only an error before the replacement fails the
  // export.
  if (auto committed = file->commit(); !committed && !committed.error().replaced()) {
    return failed(committed.error().error);
  }
  return domain::display_path(destination);
}

}  // namespace script_workflow
