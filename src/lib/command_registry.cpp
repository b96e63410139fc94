// The one place where each module's commands join the table. A module adds its entries with its
// own register function, e.g. project_api::register_commands(table), and that call goes here; the
// module's library joins tolmira_command_handler in command_table.cmake. A command whose
// subsystem is not built is absent, so the shell refuses it as not found.
//
// Entries that need more than decoded arguments are lambdas:
//
//   // Injected state: captured from the host, never read from the call.
//   table.add("load_library", lib::Mode::sync, [host](std::string root) {
//     return commands::with_library_scope(host.preview_state, host.preview_access,
//                                         library::load_library(root));
//   }, "root");
//
//   // A missing credential is the answer false, not an error.
//   table.add("central_api_credential_status", lib::Mode::sync,
//             []() -> std::expected<bool, std::string> {
//     auto token = central_api::read_stored_credential();
//     if (token) return !token->empty();
//     if (token.error() == "central_api_credential_missing") return false;
//     return std::unexpected(token.error());
//   });

#include <memory>

#include "central_api/commands.h"
#include "commands/blueprint_commands.h"
#include "commands/library_commands.h"
#include "commands/posting_commands.h"
#include "knowledge/knowledge.h"
#include "lib/call.h"
#include "lib/command_table.h"
#include "lib/runtime.h"
#include "project_api/commands.h"

namespace lib {

void register_commands(CommandTable& table, Host host) {
  project_api::register_commands(table);
  commands::register_posting_commands(table);
  commands::register_library_commands(table, host);
  central_api::register_commands(table);
  knowledge::register_commands(table);
  commands::register_blueprint_commands(table);
}

std::unique_ptr<CommandHandler> make_command_handler(Host host) {
  auto table = std::make_shared<CommandTable>();
  register_commands(*table, host);
  return std::make_unique<TableHandler>(std::move(table), std::make_shared<Runtime>());
}

}  // namespace lib
