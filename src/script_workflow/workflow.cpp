/*
 * Decides whether the script workflow may run under a root, and runs the account's pipeline as a
 * child process. The canonical root that the first check returns is what the path helpers and the
 * launch build on; neither of them checks the root or the run id again, so both checks belong
 * before them. A launch reports only a failure to start, and the caller turns a finished but
 * failed run into an error record through a separate function. Nothing is kept between calls.
 */
#include "script_workflow/workflow.h"

#include <sys/stat.h>

#include <utility>

#include "library/accounts.h"
#include "library/error_codes.h"
#include "platform/file_ops.h"
#include "platform/sys_error.h"
#include "platform/text.h"
#include "platform/program.h"
#include "script_workflow/error_codes.h"

namespace script_workflow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view workflow_name = "recorded-footage-v1";
// Spelled out apart from client_account, so a change of the account name has to be made in both.
constexpr std::string_view run_id_prefix = "norbia-";
constexpr std::size_t run_id_max_bytes = 100;

// The mask strips the permission bits, which st_mode holds beside the file type. A failed stat
// counts as "not that kind", so a missing path and an I/O error look the same to callers.
bool has_mode(const fs::path& path, mode_t kind, platform::FileOps& ops) {
  const auto info = ops.stat_path(path.native());
  return info && (info->st_mode & S_IFMT) == kind;
}

}  // namespace

domain::LibraryError workflow_error(std::string_view code, std::string message, const std::optional<fs::path>& path) {
  domain::LibraryError error(std::string(code), std::move(message));
  if (path) error.path = domain::display_path(*path);
  return error;
}

fs::path client_directory(const fs::path& root) { return root / "accounts" / std::string(client_account); }
fs::path runs_directory(const fs::path& root) { return client_directory(root) / "runs"; }
// The id is joined as given and should have passed check_run_id: one that began with a slash would
// replace the whole path instead of extending it.
fs::path run_directory(const fs::path& root, std::string_view run_id) {
  return runs_directory(root) / std::string(run_id);
}

bool regular_file_at(const fs::path& path, platform::FileOps& ops) { return has_mode(path, S_IFREG, ops); }
bool directory_at(const fs::path& path, platform::FileOps& ops) { return has_mode(path, S_IFDIR, ops); }

std::expected<fs::path, domain::LibraryError> canonical_workflow_root(std::string_view root, std::string_view account,
                                                                      platform::FileOps& ops) {
  if (account != client_account) {
    return std::unexpected(
        workflow_error(codes::script_workflow_disabled, "このアカウントでは台本ワークフローが有効ではありません。"));
  }
  // Resolved before any path is built from it, so later checks and their errors name the real
  // location. If this fails there is no canonical path, and the error carries the root as it was
  // given.
  auto resolved = ops.real_path(std::string(root));
  if (!resolved) {
    return std::unexpected(workflow_error(library::codes::invalid_root,
                                          domain::with_cause("ルートを確認できません", resolved.error().message()),
                                          fs::path(root)));
  }
  fs::path canonical(std::move(*resolved));
  if (!regular_file_at(client_directory(canonical) / "src" / "cli.ts", ops)) {
    return std::unexpected(workflow_error("script_workflow_missing", "ノルビアの動画パイプラインが見つかりません。",
                                          client_directory(canonical)));
  }
  auto accounts = library::load_accounts(canonical.native(), ops);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  // Stays false when no entry matches, so an account absent from the catalog is refused like one
  // that is switched off.
  bool enabled = false;
  for (const auto& entry : accounts->accounts) {
    // A matching entry without app configuration is passed over; the first one that has it
    // decides.
    if (entry.slug != account || !entry.app) continue;
    const auto& script = entry.app->tabs.script;
    enabled = script.enabled && script.workflow == workflow_name;
    break;
  }
  if (!enabled) {
    return std::unexpected(workflow_error(codes::script_workflow_disabled,
                                          "app.json で台本ワークフローが有効になっていません。",
                                          client_directory(canonical) / "app.json"));
  }
  return canonical;
}

bool is_run_id(std::string_view run_id) {
  if (run_id.size() > run_id_max_bytes || !run_id.starts_with(run_id_prefix)) return false;
  for (char c : run_id) {
    // Explicit ranges keep the rule independent of the locale and refuse every byte of a non-ASCII
    // character.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::expected<void, domain::LibraryError> check_run_id(std::string_view run_id) {
  if (is_run_id(run_id)) return {};
  return std::unexpected(workflow_error("invalid_script_run_id", "実行IDが不正です。"));
}

std::expected<platform::ProcessResult, domain::LibraryError> run_pipeline(const fs::path& root, std::string_view run_id,
                                                                          const std::optional<fs::path>& script,
                                                                          const std::vector<std::string>& footage) {
  const fs::path entry = client_directory(root) / "src" / "cli.ts";
  // Serves both ways a start can fail, bun not found and the process not started, so callers see
  // one error code for either.
  const auto unavailable = [&](int error) {
    return std::unexpected(workflow_error(
        "script_pipeline_unavailable",
        domain::with_cause("ノルビア動画パイプラインを起動できません", platform::os_error_text(error)), entry));
  };
  auto launch = platform::command_for("bun");
  if (!launch) return unavailable(launch.error());
  // The relative "src/cli.ts" in the arguments resolves against this directory.
  launch->working_directory = client_directory(root).native();
  launch->arguments = {"src/cli.ts", "run", "--run-id", std::string(run_id), "--purpose", "publication"};
  if (script) {
    launch->arguments.emplace_back("--script");
    launch->arguments.push_back(script->native());
  }
  for (const std::string& file : footage) {
    launch->arguments.emplace_back("--footage");
    launch->arguments.push_back(file);
  }
  // Keeps the end of each stream, 1 MiB at most, because the failure text quotes the end.
  launch->output_cap = platform::OutputCap::last(kept_output_bytes);
  launch->errors_cap = platform::OutputCap::last(kept_output_bytes);
  auto run = platform::run_process(*launch);
  if (!run) return unavailable(run.error().error);
  return std::move(*run);
}

domain::LibraryError pipeline_error(std::string code, const platform::ProcessResult& run) {
  // Converted before the cut, so that characters are counted on valid text. Errors come last:
  // 1,200 or more characters of them after trimming leave no room for standard output.
  const std::string joined = platform::lossy_utf8(run.output) + "\n" + platform::lossy_utf8(run.errors);
  // Trimmed first, so trailing blank lines do not use up the characters kept.
  const std::string tail = platform::tail_characters(platform::trim_unicode_space(joined), failure_tail_characters);
  return workflow_error(code, domain::with_cause("動画パイプラインが失敗しました", tail));
}

}  // namespace script_workflow
