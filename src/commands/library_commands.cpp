/*
 * Binds the library commands to the command table: the default root is resolved directly, while an
 * account load passes its result through the preview scope before it is returned.
 */
#include "commands/library_commands.h"

#include "lib/call.h"
#include "lib/command_table.h"
#include "library/accounts.h"
#include "library/root.h"

namespace commands {

std::expected<domain::AccountsProbe, domain::LibraryError> load_accounts(PreviewScopeState& state,
                                                                         PreviewScopeAccess& access,
                                                                         const std::string& root) {
  return with_accounts_scope(state, access, library::load_accounts(root));
}

void register_library_commands(lib::CommandTable& table, lib::Host host) {
  table.add("resolve_default_root", lib::Mode::sync, [] { return library::resolve_default_root(); });
  table.add(
      "load_accounts", lib::Mode::sync,
      [host](std::string root) { return load_accounts(host.preview_state, host.preview_access, root); }, "root");
}

}  // namespace commands
