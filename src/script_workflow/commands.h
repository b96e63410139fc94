#pragma once
// The three commands of the script workflow. Each hands its decoded arguments at once to the
// runtime's pool for blocking work (a pipeline run takes minutes) and answers what that work
// returns.

#include <string>
#include <vector>

namespace command_table {
class CommandTable;
}

namespace script_workflow {

struct FootageLibrary;

// analyze_script_run, render_script_run and export_script_video (asynchronous), the analysis
// registering its footage through `library`, and generate_higgsfield_script_video (asynchronous).
void register_commands(command_table::CommandTable& table, const FootageLibrary& library);
// The same with the asset library's own registration entries.
void register_commands(command_table::CommandTable& table);

}  // namespace script_workflow
