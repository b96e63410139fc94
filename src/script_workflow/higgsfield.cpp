/*
 * Runs an account's production script as a child process and turns its standard output into one
 * JSON value. The command entry checks both ids, resolves the root and moves to the blocking pool,
 * where the runner locates script and bun, launches and waits. Failures are sorted by stage, so a
 * missing script, a failed start, a failed run and an unreadable report each get their own code.
 */
#include "script_workflow/higgsfield.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "posting/posting_tool.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "platform/text.h"

namespace script_workflow::commands {

namespace {

namespace fs = std::filesystem;

// The codes this file refuses with in more than one place.
namespace codes {
constexpr std::string_view higgsfield_production_failed = "higgsfield_production_failed";
}  // namespace codes

constexpr std::size_t failure_tail = 1200;
// 1 << 20 is 1,048,576, far more than the 1200 characters shown, so trimming and UTF-8 repair
// still leave enough text to cut from.
constexpr std::size_t kept_errors = std::size_t{1} << 20;

}  // namespace

// Expects a canonical root and ids that have already passed the command's checks, since the
// account becomes a path component and the candidate id an argument.
std::expected<json::Value, domain::LibraryError> run_higgsfield_production_tool(const fs::path& root,
                                                                                std::string_view account,
                                                                                std::string_view candidate_id,
                                                                                platform::FileOps& ops) {
  const fs::path script = root / "accounts" / std::string(account) / "tools" / "generate-higgsfield-production.ts";
  if (auto info = ops.stat_path(script.native()); !info || !S_ISREG(info->st_mode)) {
    return posting::commands::posting_refusal(
        "higgsfield_production_missing",
        domain::with_cause("Higgsfield制作ツールがありません", domain::display_path(script)));
  }
  const auto unavailable = [](int error) {
    return posting::commands::posting_refusal(
        "higgsfield_production_unavailable",
        domain::with_cause("Higgsfield制作ツールを起動できません", platform::os_error_text(error)));
  };
  // getenv returns null for an unset variable, which must not be made into a string; nullopt keeps
  // unset apart from empty.
  const char* inherited = std::getenv("PATH");
  const std::string tool_path = posting::commands::macos_posting_tool_path(
      inherited != nullptr ? std::optional<std::string>(inherited) : std::nullopt);
  auto bun = platform::find_executable("bun", tool_path, ops);
  if (!bun) return unavailable(bun.error());

  platform::ProcessLaunch launch;
  launch.program = std::move(*bun);
  launch.arguments = {"run", script.native(), "--candidate", std::string(candidate_id), "--concurrency", "2", "--json"};
  // The child gets the same PATH that bun was found with, so programs the script starts by name
  // are searched for in the same places.
  launch.environment = platform::environment_with("PATH", tool_path);
  launch.working_directory = root.native();
  // Output keeps its beginning and errors their end: a report is only usable whole, whereas the
  // reason for a failure usually stands in the last lines.
  launch.output_cap = platform::OutputCap::first(higgsfield_output_limit);
  launch.errors_cap = platform::OutputCap::last(kept_errors);
  auto run = platform::run_process(launch);
  if (!run) return unavailable(run.error().error);

  // The exit status is judged before the output, so a failed run is reported with its error text
  // even if it printed valid JSON.
  if (!run->exit.success()) {
    const std::string errors = platform::lossy_utf8(run->errors);
    return posting::commands::posting_refusal(
        codes::higgsfield_production_failed,
        domain::with_cause("Higgsfield素材生成または完成動画の書き出しに失敗しました",
                           platform::tail_characters(platform::trim_unicode_space(errors), failure_tail)));
  }
  const auto output_invalid = [](std::string_view cause) {
    return posting::commands::posting_refusal("higgsfield_production_output_invalid",
                                              domain::with_cause("Higgsfield制作結果を解析できません", cause));
  };
  // A report cut at the cap would be parsed as a broken one; say why instead.
  if (run->output_cut) return output_invalid("標準出力が64 MiBを超えました");
  const std::string output = platform::lossy_utf8(run->output);
  auto parsed = json::parse(platform::trim_unicode_space(output));
  if (!parsed) return output_invalid(parsed.error().message);
  return std::move(*parsed);
}

std::expected<json::Value, domain::LibraryError> generate_higgsfield_script_video(std::string root, std::string account,
                                                                                  std::string candidate_id) {
  // The candidate id reaches the script as an argument: one that starts with "-" would be read as
  // an option of its own.
  if (!posting::commands::is_post_identifier(account) || !posting::commands::is_posting_slug(candidate_id)) {
    return posting::commands::posting_refusal("higgsfield_production_input_invalid",
                                              "アカウントまたは台本候補のIDが不正です。");
  }
  // Resolved only after both ids have passed, so malformed ids are refused without touching the
  // root.
  auto canonical = posting::commands::canonical_posting_root(root);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return command_table::on_blocking_pool_or(codes::higgsfield_production_failed, "実行スレッドが停止しました", [&] {
    return run_higgsfield_production_tool(*canonical, account, candidate_id);
  });
}

}  // namespace script_workflow::commands
