/*
 * Replaces and reads the whole files of a run. JSON text goes through write_atomic, which picks a
 * temporary name, fills that file and commits it over the target. A read opens without blocking,
 * checks kind and size on the open descriptor and then parses. Failures become workflow errors
 * whose code tells writing, reading and parsing apart.
 */
#include "script_workflow/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/atomic_file.h"
#include "script_workflow/workflow.h"

namespace script_workflow {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temporary_counter{0};

std::unexpected<domain::LibraryError> unwritable(std::string_view phrase, const platform::SysError& cause,
                                                 const fs::path& path) {
  return std::unexpected(
      workflow_error("script_artifact_unwritable", domain::with_cause(phrase, cause.message()), path));
}

std::unexpected<domain::LibraryError> unreadable(const platform::SysError& cause, const fs::path& path) {
  return std::unexpected(workflow_error("script_artifact_unreadable",
                                        domain::with_cause("解析結果を読み込めません", cause.message()), path));
}

}  // namespace

fs::path temporary_path_for(const fs::path& target) {
  fs::path temporary = target;
  // replace_extension supplies the dot and swaps just the last extension. The counter is raised
  // before use, so the first write of process 4711 turns "edl.draft.json" into
  // "edl.draft.tmp-4711-1".
  temporary.replace_extension("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++temporary_counter));
  return temporary;
}

std::expected<void, domain::LibraryError> write_atomic(const fs::path& target, std::string_view bytes,
                                                       platform::FileOps& ops) {
  const fs::path temporary = temporary_path_for(target);
  platform::AtomicOptions options;
  options.mode = 0666;  // before the umask, as any file the pipeline itself would create
  options.temporary_name = temporary.filename().native();
  auto file = platform::AtomicFile::create(ops, target.native(), std::move(options));
  std::expected<void, platform::AtomicError> written;
  if (!file) {
    written = std::unexpected(file.error());
  } else {
    written = file->write(bytes);
    // A failed write skips the commit and keeps its own error, whose step picks the message below.
    if (written) written = file->commit();
  }
  if (written) return {};
  switch (written.error().step) {
    case platform::AtomicStep::rename:
    // By these two steps the bytes are written, so the error names the target. Earlier failures
    // name the temporary file they happened on.
    case platform::AtomicStep::flush_directory:
      return unwritable("ファイルを確定できません", written.error().error, target);
    default: return unwritable("ファイルを書き込めません", written.error().error, temporary);
  }
}

std::expected<void, domain::LibraryError> write_json_atomic(const fs::path& target, const json::Value& value,
                                                            platform::FileOps& ops) {
  // The writer replaces text that is not UTF-8 and writes what JSON cannot hold as null, so
  // every value has a file text.
  return write_atomic(target, json::to_pretty_file_text(value), ops);
}

std::expected<std::optional<json::Value>, domain::LibraryError> read_optional_json(const fs::path& path,
                                                                                   platform::FileOps& ops) {
  // Non-blocking: a FIFO left in a file's place must not hang the command.
  auto fd = ops.open(path.native(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd) {
    // Absence is an ordinary answer here; another open failure, such as a refused permission, is
    // an error.
    if (fd.error().code == ENOENT) return std::nullopt;
    return unreadable(fd.error(), path);
  }
  auto info = ops.fstat(fd->get());
  if (!info) return unreadable(info.error(), path);
  // A directory can be opened read-only, so it is refused here with the EISDIR that reading it
  // would give.
  if (S_ISDIR(info->st_mode)) return unreadable(platform::SysError{"read", EISDIR}, path);
  if (!S_ISREG(info->st_mode)) return unreadable(platform::SysError{"open", EINVAL}, path);
  // An oversize file is refused before its content is loaded; exactly 256 MiB still passes.
  if (static_cast<std::uint64_t>(info->st_size) > run_file_read_limit) {
    return unreadable(platform::SysError{"read", EFBIG}, path);
  }
  auto text = platform::read_to_end(ops, fd->get());
  if (!text) return unreadable(text.error(), path);
  // The file may have grown since fstat, so the bytes actually read are measured again.
  if (text->size() > run_file_read_limit) return unreadable(platform::SysError{"read", EFBIG}, path);
  auto value = json::parse(*text);
  if (!value) {
    return std::unexpected(workflow_error(
        "script_artifact_invalid", domain::with_cause("解析結果のJSONが壊れています", value.error().message), path));
  }
  return std::optional<json::Value>(std::move(*value));
}

}  // namespace script_workflow
