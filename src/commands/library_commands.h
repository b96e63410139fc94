#pragma once
// The asset library's commands in the command table: the default root and the account load.

#include <expected>
#include <string>

#include "commands/preview_scope.h"
#include "domain/accounts_probe.h"
#include "domain/library_error.h"

namespace lib {
class CommandTable;
struct Host;
}  // namespace lib

namespace commands {

// `load_accounts`: the accounts of the root; the preview scope moves to the root only when its
// aggregate catalog reads as a JSON array, and a failed move replaces the probe.
std::expected<domain::AccountsProbe, domain::LibraryError> load_accounts(PreviewScopeState& state,
                                                                         PreviewScopeAccess& access,
                                                                         const std::string& root);

// Adds resolve_default_root and load_accounts, both synchronous and failing with library errors.
void register_library_commands(lib::CommandTable& table, lib::Host host);

}  // namespace commands
