// The one place where each module's commands join the table. A module adds its entries in its own
// register function and that function is called here, once:
//
//   project_api::register_commands(table);                              // src/project_api/commands.cpp
//   library::register_commands(table, preview_state, preview_access);  // an area given the app's state
//
// and the module's library joins tolmira_command_handler in src/app/CMakeLists.txt. A name registered
// twice, by one module or by two, ends the program at start-up with the name on standard error. A
// name missing from the table is refused by the shell as not found; src/app/tests/command_names.test.mjs
// fails when the web interface calls a name the table lacks or passes keys its command does not read.
//
// Entries that need more than decoded arguments are lambdas:
//
//   // Injected state: captured at registration, never read from the call.
//   table.add("load_library", command_table::Mode::library, [&preview_state, &preview_access](std::string root) {
//     return library::commands::load_library(preview_state, preview_access, root);
//   }, "root");
//
//   // A missing credential is the answer false, not an error.
//   table.add("central_api_credential_status", command_table::Mode::sync,
//             []() -> std::expected<bool, domain::ServiceError> {
//     auto token = central_api::read_stored_credential();
//     if (token) return !token->empty();
//     if (token.error().code == central_api::codes::credential_missing) return false;
//     return std::unexpected(token.error());
//   });

#include "app/command_registry.h"

#include <memory>

#include "central_api/commands.h"
#include "command_table/runtime.h"
#include "knowledge/commands.h"
#include "library/commands.h"
#include "posting/commands.h"
#include "project_api/commands.h"
#include "script_workflow/commands.h"
#include "teacher_blueprints/commands.h"

namespace app {

void register_commands(command_table::CommandTable& table, preview_scope::commands::PreviewScopeState& preview_state,
                       preview_scope::commands::PreviewScopeAccess& preview_access) {
  project_api::register_commands(table);
  posting::register_commands(table);
  library::register_commands(table, preview_state, preview_access);
  central_api::register_commands(table);
  knowledge::register_commands(table);
  teacher_blueprints::register_commands(table);
  script_workflow::register_commands(table);
}

std::shared_ptr<const command_table::CommandTable> make_command_table(
    preview_scope::commands::PreviewScopeState& preview_state,
    preview_scope::commands::PreviewScopeAccess& preview_access) {
  auto table = std::make_shared<command_table::CommandTable>();
  register_commands(*table, preview_state, preview_access);
  return table;
}

std::unique_ptr<command_table::CommandHandler> make_command_handler(
    preview_scope::commands::PreviewScopeState& preview_state,
    preview_scope::commands::PreviewScopeAccess& preview_access) {
  return std::make_unique<command_table::TableHandler>(make_command_table(preview_state, preview_access),
                                                       std::make_shared<command_table::Runtime>());
}

}  // namespace app
