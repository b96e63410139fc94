/*
 * Turns each posting or connection command into one run of a tool script. A command refuses bad
 * arguments first, then describes the run as a ToolRun and hands it to run_tool_at, which resolves
 * the root and starts the script on the blocking pool. Changing a status and publishing depend on
 * whether the root is set up for cloud posting, so their run is chosen on the pool; the others go
 * through run_fixed_tool. Typed credentials travel in the run's input, not in its arguments,
 * because a process's arguments can show up in process listings. The end of the code binds command
 * names to these functions and to the schedule, source and preview ones.
 */
#include "posting/commands.h"

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "posting/error_codes.h"
#include "posting/manual_preview.h"
#include "posting/manual_source.h"
#include "posting/posting_preview.h"
#include "posting/posting_schedule.h"
#include "posting/posting_tool.h"
#include "command_table/command_table.h"

namespace posting::commands {

namespace {

// Relative paths, passed to run_posting_tool together with the root. Being constants, they outlive
// any ToolRun that views them.
constexpr std::string_view cloud_tool = "tools/posting/cloud.mjs";
constexpr std::string_view schedule_tool = "tools/posting/schedule.mjs";
constexpr std::string_view publish_tool = "tools/posting/publish.mjs";
constexpr std::string_view meta_tool = "tools/posting/oauth-meta.mjs";
constexpr std::string_view threads_tool = "tools/posting/oauth-threads.mjs";
constexpr std::string_view verify_tool = "tools/posting/verify.mjs";

// One run as plain data, so it can be built on the calling side and started later on the pool.
// `script` does not own its text and must point at something that lives as long as the program,
// such as the constants above; the arguments and input are owned.
struct ToolRun {
  std::string_view script;
  std::vector<std::string> arguments;
  std::optional<std::string> input;
};

// All four bounds are inclusive, and lengths count bytes. With the ASCII ranges used here a
// non-ASCII byte fails whether char is signed (below `low`) or unsigned (above `high`).
bool each_byte_in(std::string_view text, std::size_t least, std::size_t most, char low, char high) {
  if (text.size() < least || text.size() > most) return false;
  for (char c : text) {
    if (c < low || c > high) return false;
  }
  return true;
}

// Checks the form only and converts nothing, so leading zeros pass and a 40-digit id cannot
// overflow.
bool is_digits(std::string_view text, std::size_t least, std::size_t most) {
  return each_byte_in(text, least, most, '0', '9');
}

// Printable ASCII without the space: what app secrets and access tokens are made of.
bool is_printable_token(std::string_view text, std::size_t least, std::size_t most) {
  // The range runs from "!" to "~", so a space or line break picked up while pasting makes the
  // whole value fail.
  return each_byte_in(text, least, most, '\x21', '\x7E');
}

// Returns the finished refusal for the command to hand back, or nullopt when the id is accepted,
// so a set value means stop.
std::optional<std::unexpected<domain::LibraryError>> check_post_id(std::string_view post_id) {
  if (is_posting_slug(post_id)) return std::nullopt;
  return posting_refusal(codes::invalid_post_id, "予定IDが不正です。");
}

// The same slug rule as for post ids, under its own code so that the page can tell which argument
// was wrong.
std::optional<std::unexpected<domain::LibraryError>> check_account(std::string_view account) {
  if (is_posting_slug(account)) return std::nullopt;
  return posting_refusal(codes::invalid_account, "アカウント名が不正です。");
}

// The common tail of every posting command, once its own arguments passed: the canonical root,
// then on the blocking pool the run that `plan` picks there (it may first ask cloud or local).
template <class Plan>
PostingResult run_tool_at(std::string_view root, Plan plan) {
  // Resolved before anything is queued, so an unusable root fails without starting a tool, and
  // `plan` sees the canonical path.
  auto canonical_root = canonical_posting_root(root);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));
  // The closure owns the root and the plan, so it does not depend on the caller's strings. It is
  // not mutable, so `plan` must be callable as const and has to copy its captures into the run.
  return on_blocking_pool([root = std::move(*canonical_root), plan = std::move(plan)] {
    const ToolRun run = plan(root);
    return run_posting_tool(root, run.script, run.arguments, run.input);
  });
}

// A fixed run, the same in cloud and local mode.
PostingResult run_fixed_tool(std::string_view root, ToolRun run) {
  // The plan ignores the root and returns a copy of the captured run.
  return run_tool_at(root, [run = std::move(run)](const std::filesystem::path&) { return run; });
}

// The compact JSON object of the credentials, members in byte-wise order, no final newline.
std::string credential_input(json::Object members) { return json::write(json::Value(std::move(members))); }

}  // namespace

PostingResult set_post_status(std::string root, std::string post_id, std::string status) {
  if (auto refused = check_post_id(post_id)) return *refused;
  // The comparison is exact: "Draft" or "draft " is refused, as is any other status. The id is
  // checked first, so when both are wrong the id's error is the answer.
  if (status != "draft" && status != "scheduled") {
    return posting_refusal(codes::invalid_status, "アプリから変更できるのは draft / scheduled のみです。");
  }
  return run_tool_at(root, [post_id = std::move(post_id), status = std::move(status)](const std::filesystem::path& at) {
    if (cloud_posting_configured(at)) {
      return ToolRun{cloud_tool, {"set-status", "--id", post_id, "--status", status}, std::nullopt};
    }
    // The local script takes the same arguments as the cloud one plus "--json".
    return ToolRun{schedule_tool, {"set-status", "--id", post_id, "--status", status, "--json"}, std::nullopt};
  });
}

// An absent `now` counts as false. `live` and `now` are independent flags, and each is passed on
// only when true.
PostingResult publish_scheduled_post(std::string root, std::string post_id, bool live, std::optional<bool> now) {
  if (auto refused = check_post_id(post_id)) return *refused;
  return run_tool_at(root,
                     [post_id = std::move(post_id), live, now = now.value_or(false)](const std::filesystem::path& at) {
                       const bool cloud = cloud_posting_configured(at);
                       // The cloud script takes a leading "publish" subcommand, and the local one
                       // starts straight with its options. For post "a1" with `live` set and `now`
                       // absent, cloud gets "publish --id a1 --live" and local gets "--id a1
                       // --live".
                       ToolRun run{cloud ? cloud_tool : publish_tool, {}, std::nullopt};
                       if (cloud) run.arguments.emplace_back("publish");
                       run.arguments.insert(run.arguments.end(), {"--id", post_id});
                       if (live) run.arguments.emplace_back("--live");
                       if (now) run.arguments.emplace_back("--now");
                       return run;
                     });
}

PostingResult connect_meta(std::string root, std::string account, std::optional<std::string> page_id) {
  if (auto refused = check_account(account)) return *refused;
  // An absent page id is fine and leaves "--page-id" out, but a present empty one is refused,
  // since at least one digit is required.
  if (page_id && !is_digits(*page_id, 1, 40)) return posting_refusal(codes::invalid_page_id, "ページIDが不正です。");
  ToolRun run{meta_tool, {"--account", std::move(account)}, std::nullopt};
  if (page_id) run.arguments.insert(run.arguments.end(), {"--page-id", std::move(*page_id)});
  return run_fixed_tool(root, std::move(run));
}

PostingResult meta_app_status(std::string root) {
  return run_fixed_tool(root, ToolRun{meta_tool, {"--app-status"}, std::nullopt});
}

PostingResult save_meta_app_credentials(std::string root, std::string app_id, std::string app_secret) {
  if (!is_digits(app_id, 1, 20))
    return posting_refusal(codes::invalid_app_id, "アプリIDは数字のみで入力してください。");
  if (!is_printable_token(app_secret, 16, 256))
    return posting_refusal(codes::invalid_app_secret, "app secret の形式が不正です。");
  // Moves both strings away, so it has to come after the checks. The tool reads an object such as
  // {"appId":"123","appSecret":"..."}.
  std::string input = credential_input({{"appId", std::move(app_id)}, {"appSecret", std::move(app_secret)}});
  return run_fixed_tool(root, ToolRun{meta_tool, {"--save-app"}, std::move(input)});
}

// Uses the same script as save_threads_token, but without "--save-token" and with no input.
PostingResult connect_threads(std::string root, std::string account) {
  if (auto refused = check_account(account)) return *refused;
  return run_fixed_tool(root, ToolRun{threads_tool, {"--account", std::move(account)}, std::nullopt});
}

PostingResult save_threads_token(std::string root, std::string account, std::string access_token) {
  if (auto refused = check_account(account)) return *refused;
  if (!is_printable_token(access_token, 20, 1024))
    return posting_refusal(codes::invalid_token, "トークンの形式が不正です。");
  // Only the token goes into the input; the account name is not a secret and stays an argument.
  std::string input = credential_input({{"accessToken", std::move(access_token)}});
  return run_fixed_tool(root,
                        ToolRun{threads_tool, {"--save-token", "--account", std::move(account)}, std::move(input)});
}

PostingResult verify_meta_connection(std::string root, std::string account) {
  if (auto refused = check_account(account)) return *refused;
  return run_fixed_tool(root, ToolRun{verify_tool, {"--account", std::move(account)}, std::nullopt});
}

namespace {

// The names after each function follow its parameters in order, "postId" for `post_id`, so a
// changed signature needs its line here changed too.
void add_posting_commands(command_table::CommandTable& table) {
  table.add("load_posting_schedule", command_table::Mode::async, &load_posting_schedule, "root");
  table.add("add_posting_calendar_draft", command_table::Mode::async, &add_posting_calendar_draft, "root", "post");
  table.add("set_post_status", command_table::Mode::async, &set_post_status, "root", "postId", "status");
  table.add("publish_scheduled_post", command_table::Mode::async, &publish_scheduled_post, "root", "postId", "live",
            "now");
  table.add("connect_meta", command_table::Mode::async, &connect_meta, "root", "account", "pageId");
  table.add("meta_app_status", command_table::Mode::async, &meta_app_status, "root");
  table.add("save_meta_app_credentials", command_table::Mode::async, &save_meta_app_credentials, "root", "appId",
            "appSecret");
  table.add("connect_threads", command_table::Mode::async, &connect_threads, "root", "account");
  table.add("save_threads_token", command_table::Mode::async, &save_threads_token, "root", "account", "accessToken");
  table.add("verify_meta_connection", command_table::Mode::async, &verify_meta_connection, "root", "account");
}

void add_manual_source_commands(command_table::CommandTable& table) {
  table.add("import_manual_post_source", command_table::Mode::async, &import_manual_post_source, "root", "account",
            "postId", "sourcePath");
  table.add("save_manual_text_source", command_table::Mode::async, &save_manual_text_source, "root", "account",
            "postId", "text");
  table.add("preview_manual_post_source", command_table::Mode::async, &preview_manual_post_source, "sourcePath");
  // The one command here added as sync; the others are async.
  table.add("resolve_posting_preview", command_table::Mode::sync, &resolve_posting_preview, "root", "postId", "media");
}

}  // namespace

}  // namespace posting::commands

namespace posting {

// The two helpers sit in an unnamed namespace inside posting::commands, and the qualified names
// still reach them from within this source file.
void register_commands(command_table::CommandTable& table) {
  posting::commands::add_posting_commands(table);
  posting::commands::add_manual_source_commands(table);
}

}  // namespace posting
