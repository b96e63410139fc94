/*
 * Binds command names to the workflow's functions, with the argument names listed in the order of
 * each handler's parameters. The analysis, render and export handlers own their decoded arguments
 * and wait on the blocking pool for the result, while the Higgsfield command is registered
 * directly because it checks its input and enters the pool itself.
 */
#include "script_workflow/commands.h"

#include <expected>
#include <utility>

#include "command_table/command_table.h"
#include "command_table/runtime.h"
#include "script_workflow/analysis.h"
#include "script_workflow/footage_library.h"
#include "script_workflow/higgsfield.h"
#include "script_workflow/render.h"

namespace script_workflow {

namespace {

template <class F>
auto on_blocking_pool(F&& work) {
  return command_table::on_blocking_pool_or("script_workflow_failed", "実行スレッドが停止しました",
                                            std::forward<F>(work));
}

}  // namespace

void register_commands(command_table::CommandTable& table, const FootageLibrary& library) {
  // The closure holds its own copy of the library entries, because it runs after registration has
  // returned and the overload below passes a temporary.
  table.add(
      "analyze_script_run", command_table::Mode::async,
      [library](std::string root, std::string account, std::string run_id, std::string script,
                std::vector<std::string> footage, json::Value plan) {
        // Capturing the parameters by reference works because the pool call hands back the
        // finished result, so they outlive the work.
        return on_blocking_pool([&] { return analyze(root, account, run_id, script, footage, plan, library); });
      },
      "root", "account", "runId", "script", "footage", "productionPlan");
  table.add(
      "render_script_run", command_table::Mode::async,
      [](std::string root, std::string account, std::string run_id, json::Value edl) {
        return on_blocking_pool([&] { return render(root, account, run_id, edl); });
      },
      "root", "account", "runId", "edl");
  table.add(
      "export_script_video", command_table::Mode::async,
      [](std::string root, std::string account, std::string run_id, std::string destination) {
        return on_blocking_pool([&] { return export_video(root, account, run_id, destination); });
      },
      "root", "account", "runId", "destination");
  table.add("generate_higgsfield_script_video", command_table::Mode::async,
            &script_workflow::commands::generate_higgsfield_script_video, "root", "account", "candidateId");
}

void register_commands(command_table::CommandTable& table) { register_commands(table, asset_library_footage()); }

}  // namespace script_workflow
