#pragma once
// The registry of every area's commands (command_registry.cpp): the one table that the shell's
// handler and tolmira-dispatch serve. A command name registered twice ends the program here, at
// start-up, with the name on standard error.

#include <memory>

#include "command_table/call.h"
#include "command_table/command_table.h"
#include "preview_scope/preview_scope.h"

namespace app {

// Adds every command that is built so far to `table`. The library's loads move the preview scope
// of `preview_state` through `preview_access`; both outlive the table.
void register_commands(command_table::CommandTable& table, preview_scope::commands::PreviewScopeState& preview_state,
                       preview_scope::commands::PreviewScopeAccess& preview_access);

// A table of every command built so far.
[[nodiscard]] std::shared_ptr<const command_table::CommandTable> make_command_table(
    preview_scope::commands::PreviewScopeState& preview_state,
    preview_scope::commands::PreviewScopeAccess& preview_access);

// The handler that serves that table on a runtime of its own.
[[nodiscard]] std::unique_ptr<command_table::CommandHandler> make_command_handler(
    preview_scope::commands::PreviewScopeState& preview_state,
    preview_scope::commands::PreviewScopeAccess& preview_access);

}  // namespace app
