/*
 * Takes a script, its filmed takes and an edit plan, and runs the analysis pipeline on them under
 * one run id. Requests pass the checks on root, id, script and number of takes before any footage
 * is touched. Each take is then resolved, converted to MP4 if it is a MOV, and registered in the
 * library; the pipeline is given the library's copies, not the paths the caller named. After the
 * takes come the run directory, its input files and the pipeline itself, and the answer is a
 * snapshot of the run. Failures travel up as LibraryError values.
 */
#include "script_workflow/analysis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "platform/text.h"
#include "platform/program.h"
#include "script_workflow/error_codes.h"
#include "script_workflow/run_files.h"
#include "script_workflow/snapshot.h"
#include "script_workflow/workflow.h"

namespace script_workflow {

namespace fs = std::filesystem;

namespace {

// The exit code with which the pipeline reports an analysis that finished but wants a person to
// look at it; the run is as complete as with 0.
constexpr int pipeline_finished_for_review = 3;

// Returns a bare std::unexpected, which converts to any std::expected with this error type, so
// functions with different results can all return it directly.
std::unexpected<domain::LibraryError> refuse(std::string_view code, std::string message,
                                             const std::optional<fs::path>& path = std::nullopt) {
  return std::unexpected(workflow_error(code, std::move(message), path));
}

// The conversion of one MOV take: a private directory made for it under the temporary directory
// (0700, so no other user can put a file where ffmpeg writes or swap the result before the library
// reads it), the MP4 inside it, and both removed when the take is done with.
class Conversion {
 public:
  static std::expected<Conversion, int> create(std::string_view run_id, std::size_t position) {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // that ends in them; afterwards it holds the name of the directory made.
    std::string pattern = (fs::path(platform::temporary_directory()) / "velmora-mov-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
    fs::path directory(pattern);
    fs::path file = directory / ("velmora-" + std::string(run_id) + "-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(position) + ".mp4");
    return Conversion(std::move(directory), std::move(file));
  }
  // Emptying the source is what passes on ownership: the destructor skips an empty directory. With
  // a plain copy of the paths, the moved-from object would delete the MP4 while the new owner
  // still needs it.
  Conversion(Conversion&& other) noexcept
      : directory_(std::exchange(other.directory_, {})), file_(std::exchange(other.file_, {})) {}
  Conversion& operator=(Conversion&&) = delete;
  // The file goes first because rmdir removes only an empty directory. If ffmpeg never wrote the
  // file, unlink fails and the directory is still removed.
  ~Conversion() {
    // A removal that fails leaves a file in the temporary directory and changes nothing else.
    if (directory_.empty()) return;
    ::unlink(file_.c_str());
    ::rmdir(directory_.c_str());
  }

  const fs::path& file() const { return file_; }

 private:
  Conversion(fs::path directory, fs::path file) : directory_(std::move(directory)), file_(std::move(file)) {}
  fs::path directory_;
  fs::path file_;
};

// Converts one MOV take and hands the caller ownership of the result. Once the directory exists,
// every failing return destroys the local Conversion and so removes the directory with whatever
// ffmpeg had written.
std::expected<Conversion, domain::LibraryError> convert_mov(const fs::path& canonical, std::string_view run_id,
                                                            std::size_t position) {
  // Used both when ffmpeg is not found and when it is found but cannot be started; a run that
  // starts and then fails gets another code below.
  const auto unavailable = [&](int error) {
    return refuse("script_transcode_unavailable",
                  domain::with_cause("MOV変換用のffmpegを起動できません", platform::os_error_text(error)), canonical);
  };
  auto launch = platform::command_for("ffmpeg");
  if (!launch) return unavailable(launch.error());
  auto conversion = Conversion::create(run_id, position);
  if (!conversion) {
    // ffmpeg was found; what failed is the place its output goes.
    const fs::path temporary(platform::temporary_directory());
    return refuse(
        codes::script_run_unwritable,
        domain::with_cause("MOV変換用の一時フォルダを作成できません", platform::os_error_text(conversion.error())),
        temporary);
  }
  // Takes the first video stream and, if there is one, the first audio stream. The question mark
  // makes the audio optional; without it a silent take would fail to convert.
  launch->arguments = {"-y",
                       "-i",
                       platform::media_input(canonical),
                       "-map",
                       "0:v:0",
                       "-map",
                       "0:a:0?",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "medium",
                       "-crf",
                       "18",
                       "-pix_fmt",
                       "yuv420p",
                       "-c:a",
                       "aac",
                       "-b:a",
                       "192k",
                       "-movflags",
                       "+faststart",
                       conversion->file().native()};
  // Its standard output carries nothing.
  launch->output_to_null_device = true;
  launch->errors_cap = platform::OutputCap::last(kept_output_bytes);
  auto run = platform::run_process(*launch);
  if (!run) return unavailable(run.error().error);
  if (!run->exit.success()) return std::unexpected(pipeline_error("script_transcode_failed", *run));
  // Moving out empties the local object, so its destructor leaves the file for the caller.
  return std::move(*conversion);
}

// The canonical footage file, once it resolves to a regular file with a UTF-8 path (the library
// reopens the file from its text) and an extension of a video the pipeline takes.
struct FootageFile {
  fs::path canonical;
  std::string extension;  // lower case: "mp4", "mov" or "webm"
};

// Resolves links first and judges the result: a link named take.mp4 that leads to clip.mkv is
// refused, because the extension is read from the target.
std::expected<FootageFile, domain::LibraryError> check_footage(const std::string& given, platform::FileOps& ops) {
  const auto unreadable = [&](int error) {
    return refuse(codes::script_footage_unreadable,
                  domain::with_cause("撮影動画を確認できません", platform::os_error_text(error)), fs::path(given));
  };
  auto resolved = ops.real_path(given);
  if (!resolved) return unreadable(resolved.error().code);
  fs::path canonical(std::move(*resolved));
  // No system call failed here, so EILSEQ stands in to give the refusal a cause text of the same
  // form.
  if (!platform::valid_utf8(canonical.native())) return unreadable(EILSEQ);
  if (!regular_file_at(canonical, ops)) {
    return refuse(codes::script_footage_unreadable, "撮影動画がファイルではありません。", canonical);
  }
  // The extension comes with its dot, ".MOV", and becomes "mov". A name without one stays empty
  // and is refused below with the other unsupported types.
  std::string extension = canonical.extension().native();
  if (!extension.empty()) extension.erase(0, 1);
  extension = platform::ascii_lowered(extension);
  if (extension != "mp4" && extension != "mov" && extension != "webm") {
    return refuse(codes::script_footage_invalid, "MP4 / MOV / WebM の撮影動画だけを追加できます。", canonical);
  }
  return FootageFile{std::move(canonical), std::move(extension)};
}

// Pads to two digits: 7 gives "07", 12 stays "12" and 100 stays "100". The length test also guards
// the subtraction, which is unsigned and would wrap for three digits.
std::string take_number(std::size_t take) {
  std::string number = std::to_string(take);
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return number;
}

// Registers one take and answers the library file the pipeline reads it from.
std::expected<fs::path, domain::LibraryError> register_take(const fs::path& root, std::string_view run_id,
                                                            std::size_t position, const std::string& given,
                                                            const FootageLibrary& library, platform::FileOps& ops) {
  auto footage = check_footage(given, ops);
  if (!footage) return std::unexpected(std::move(footage.error()));
  // Declared at function level because the library reads the converted file during registration:
  // it must outlive register_asset, and is deleted on any return after that.
  std::optional<Conversion> conversion;
  if (footage->extension == "mov") {
    auto converted = convert_mov(footage->canonical, run_id, position);
    if (!converted) return std::unexpected(std::move(converted.error()));
    // Conversion has no move assignment, so the optional is filled by constructing in place.
    conversion.emplace(std::move(*converted));
  }
  const fs::path& source = conversion ? conversion->file() : footage->canonical;
  const std::string extension = conversion ? std::string("mp4") : footage->extension;
  // Positions count from 0 and takes from 1, so the first file is registered as take 01. A
  // converted MOV is registered as "mp4", matching the file that is really handed over.
  const domain::RegistrationInput input = footage_registration(run_id, position + 1, source, extension);

  const std::string root_text = root.native();
  auto preflight = library.preflight(root_text, input);
  if (!preflight) return std::unexpected(std::move(preflight.error()));
  // A file the library already knows is merged, and then a clash of id or path is no obstacle. The
  // same clash with different content is refused before anything is registered.
  const bool merge = preflight->duplicate;
  if (!merge && (preflight->id_conflict || preflight->path_conflict)) {
    return std::unexpected(domain::LibraryError("script_footage_conflict",
                                                "同名の撮影素材がすでに存在します。新しい実行IDでやり直してください。")
                               .at_path_text(input.source_path));
  }
  auto registered = library.register_asset(root_text, input, preflight->checksum, preflight->catalog_version, merge);
  if (!registered) return std::unexpected(std::move(registered.error()));
  // Leading slashes must go: joining a path with an absolute one discards the left side, so
  // "/a/b.mp4" would lose the root, while "a/b.mp4" gives public/a/b.mp4 below it.
  std::string_view public_path = registered->path;
  while (public_path.starts_with('/')) public_path.remove_prefix(1);
  return root / "public" / fs::path(std::string(public_path));
}

std::expected<void, domain::LibraryError> create_run_directory(const fs::path& root, const fs::path& directory) {
  const auto unwritable = [&](int error) {
    return refuse(codes::script_run_unwritable,
                  domain::with_cause("台本処理フォルダを作成できません", platform::os_error_text(error)), directory);
  };
  // The account directory holds the pipeline entry, so only "runs" may be missing above the run.
  if (::mkdir(runs_directory(root).c_str(), 0777) != 0 && errno != EEXIST) return unwritable(errno);
  // The run's own directory is made here and nowhere else: a second analysis of the same id that
  // passed the earlier check at the same moment finds it taken.
  if (::mkdir(directory.c_str(), 0777) != 0) {
    // A taken id is told apart from a disk or permission failure, since the caller can get past it
    // by starting again.
    if (errno == EEXIST) {
      return refuse(codes::script_run_exists,
                    "同じ実行IDの台本処理がすでに存在します。もう一度解析を開始してください。", directory);
    }
    return unwritable(errno);
  }
  return {};
}

}  // namespace

std::expected<void, domain::LibraryError> check_script(std::string_view script) {
  // The limit counts Unicode scalars, not bytes, so a Japanese character of three bytes counts as
  // one. It applies to the text as given, outer white space included, whereas the emptiness test
  // ignores that space: a script of blanks alone is refused.
  if (platform::utf8_scalar_count(script) > script_max_characters || platform::trim_unicode_space(script).empty() ||
      script.find('\0') != std::string_view::npos) {
    return refuse("script_text_invalid", "台本は1文字以上100,000文字以内で入力してください。");
  }
  return {};
}

std::expected<void, domain::LibraryError> check_production_plan(const json::Value& plan) {
  // A plan that is not an object and a plan without the member both give null, so the tests below
  // need no separate case for either.
  const auto member = [&](std::string_view name) -> const json::Value* {
    if (!plan.is_object()) return nullptr;
    auto found = plan.find(name);
    return found == plan.end() ? nullptr : &*found;
  };
  // Looks only at the array itself; what its elements hold is not examined here.
  const auto non_empty_array = [&](std::string_view name) {
    const json::Value* value = member(name);
    return value != nullptr && value->is_array() && !value->empty();
  };
  const json::Value* version = member("schemaVersion");
  const json::Value* candidate = member("candidateId");
  // 1 as an integer: 1.0 and "1" are other values.
  const bool valid = version != nullptr && version->is_number_integer() && version->get<std::int64_t>() == 1 &&
                     candidate != nullptr && candidate->is_string() &&
                     !candidate->get_ref<const std::string&>().empty() && non_empty_array("tracks") &&
                     non_empty_array("dialogue");
  if (valid) return {};
  return refuse("script_production_plan_invalid", "台本の編集タイムラインが不正です。候補を選び直してください。");
}

// The file name depends only on the run id, the take number and the extension: run "r1", take 3
// and "mp4" give "r1-take-03.mp4". Repeating a run id therefore asks for the same names again,
// which the conflict check in register_take has to settle.
domain::RegistrationInput footage_registration(std::string_view run_id, std::size_t take, const fs::path& source,
                                               std::string_view extension) {
  const std::string number = take_number(take);
  domain::RegistrationInput input;
  input.source_path = domain::display_path(source);
  input.type = "video";
  input.filename = std::string(run_id) + "-take-" + number + "." + std::string(extension);
  input.account_scopes = {std::string(client_account)};
  input.label = "ノルビア撮影テイク " + number;
  input.description = "話者がカメラに向かって話す、音声付きの撮影映像です。";
  input.tags = {"話者", "撮影動画", "トーク"};
  input.recommended_uses = {"台本動画の編集"};
  input.provenance.source_type = "client_provided";
  input.provenance.source = "ノルビア撮影アップロード";
  input.provenance.license_status = "verified";
  input.origin.account = std::string(client_account);
  // Records which run brought the footage in, apart from the file name.
  input.origin.further["runId"] = std::string(run_id);
  return input;
}

std::expected<json::Value, domain::LibraryError> analyze(std::string_view root_text, std::string_view account,
                                                         std::string_view run_id, std::string_view script,
                                                         const std::vector<std::string>& footage,
                                                         const json::Value& production_plan,
                                                         const FootageLibrary& library, platform::FileOps& ops) {
  auto root = canonical_workflow_root(root_text, account, ops);
  if (!root) return std::unexpected(std::move(root.error()));
  if (auto checked = check_run_id(run_id); !checked) return std::unexpected(std::move(checked.error()));
  if (auto checked = check_script(script); !checked) return std::unexpected(std::move(checked.error()));
  if (footage.empty() || footage.size() > footage_max_files) {
    return refuse(codes::script_footage_invalid, "撮影動画は1〜50本を指定してください。");
  }
  const fs::path directory = run_directory(*root, run_id);
  // An early look, so that a taken id is refused before minutes may go into converting takes. It
  // reserves nothing; the mkdir in create_run_directory decides.
  if (ops.lstat_path(directory.native())) {
    return refuse(codes::script_run_exists, "同じ実行IDの台本処理がすでに存在します。もう一度解析を開始してください。",
                  directory);
  }

  // One take at a time: at most one conversion and one library transaction run at once.
  std::vector<std::string> library_files;
  library_files.reserve(footage.size());
  // The files keep the order in which the footage was given. The first take that fails ends the
  // analysis, and takes registered before it stay in the library.
  for (std::size_t i = 0; i < footage.size(); ++i) {
    auto file = register_take(*root, run_id, i, footage[i], library, ops);
    if (!file) return std::unexpected(std::move(file.error()));
    library_files.push_back(file->native());
  }

  // Made only after every take is registered, so a take that fails leaves no directory behind to
  // block the id.
  if (auto created = create_run_directory(*root, directory); !created)
    return std::unexpected(std::move(created.error()));
  const fs::path script_file = directory / "script.txt";
  // The stored script loses its outer white space and ends in exactly one newline, whatever the
  // input ended in.
  const std::string trimmed = std::string(platform::trim_unicode_space(script)) + "\n";
  if (auto written = write_atomic(script_file, trimmed, ops); !written)
    return std::unexpected(std::move(written.error()));
  if (auto checked = check_production_plan(production_plan); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (auto written = write_json_atomic(directory / "production-plan.json", production_plan, ops); !written) {
    return std::unexpected(std::move(written.error()));
  }

  auto run = run_pipeline(*root, run_id, script_file, library_files);
  if (!run) return std::unexpected(std::move(run.error()));
  // The signal is tested as well as the code: a pipeline that was killed has not finished,
  // whatever its exit code reads.
  const bool finished = run->exit.signal == 0 &&
                        (run->exit.code == 0 || run->exit.code == pipeline_finished_for_review);
  if (!finished) return std::unexpected(pipeline_error("script_analysis_failed", *run));
  return snapshot(*root, run_id, ops);
}

}  // namespace script_workflow
