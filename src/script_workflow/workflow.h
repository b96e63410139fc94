#pragma once
// The layer beneath the three script-workflow commands: which root and account the workflow may
// run for, the run id rule, the paths of one run, the client account's video pipeline run with its
// captured output, and the module's error record.
//
// The workflow is wired to one account by path: "accounts/norbia", whose pipeline entry is
// "src/cli.ts" (run with bun) and whose runs live in "runs/<run id>".

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/library_error.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace script_workflow {

inline constexpr std::string_view client_account = "norbia";
// What is kept of each output stream of a pipeline or conversion run; a failure shows only the
// last 1,200 characters of it.
inline constexpr std::size_t kept_output_bytes = std::size_t{1} << 20;
inline constexpr std::size_t failure_tail_characters = 1200;

// The module's error: a code, a message, and the path's display text when one is given.
[[nodiscard]] domain::LibraryError workflow_error(std::string_view code, std::string message,
                                                  const std::optional<std::filesystem::path>& path = std::nullopt);

// The canonical root, once the account is exactly "norbia" (looked at before the root), the root
// resolves, the pipeline entry is a regular file and the account's app configuration turns the
// "recorded-footage-v1" script workflow on. Account catalog failures come back unchanged.
[[nodiscard]] std::expected<std::filesystem::path, domain::LibraryError> canonical_workflow_root(
    std::string_view root, std::string_view account, platform::FileOps& ops = platform::system_file_ops());

// At most 100 bytes of "a".."z", "0".."9" and "-", beginning with "norbia-".
[[nodiscard]] bool is_run_id(std::string_view run_id);
[[nodiscard]] std::expected<void, domain::LibraryError> check_run_id(std::string_view run_id);

// "accounts/norbia" under the canonical root, its "runs" directory, and one run's directory.
[[nodiscard]] std::filesystem::path client_directory(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path runs_directory(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path run_directory(const std::filesystem::path& root, std::string_view run_id);

// Whether the path names a regular file or a directory, symbolic links followed.
[[nodiscard]] bool regular_file_at(const std::filesystem::path& path,
                                   platform::FileOps& ops = platform::system_file_ops());
[[nodiscard]] bool directory_at(const std::filesystem::path& path,
                                platform::FileOps& ops = platform::system_file_ops());

// One pipeline run of the run id: bun "src/cli.ts run --run-id <id> --purpose publication", then
// "--script <file>" when given and "--footage <file>" for each footage file, in the client account
// directory with standard input closed. Blocks until the child has ended, whatever its exit; the
// error is only that it could not be started.
[[nodiscard]] std::expected<platform::ProcessResult, domain::LibraryError> run_pipeline(
    const std::filesystem::path& root, std::string_view run_id, const std::optional<std::filesystem::path>& script,
    const std::vector<std::string>& footage);

// A run that the caller judged failed: "動画パイプラインが失敗しました: " and the last 1,200
// characters of standard output, a line feed and standard error, trimmed.
[[nodiscard]] domain::LibraryError pipeline_error(std::string code, const platform::ProcessResult& run);

}  // namespace script_workflow
