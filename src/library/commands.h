#pragma once
// The asset library's commands in the command table. Every one of them runs on the library thread
// (command_table::Mode::library): a validation of a large library or a wait for a root's lock leaves the
// window responsive, and the answers keep the order of the calls. The preview scope they move is
// safe to change from there (its state has its own lock, the shell's file scope is thread-safe).

#include <expected>
#include <string>

#include "preview_scope/preview_scope.h"
#include "domain/accounts_probe.h"
#include "domain/library_error.h"
#include "domain/library_snapshot.h"

namespace command_table {
class CommandTable;
}  // namespace command_table

namespace library::commands {

// `load_accounts`: the accounts of the root; the preview scope moves to the root only when its
// aggregate catalog reads as a JSON array, and a failed move replaces the probe.
std::expected<domain::AccountsProbe, domain::LibraryError> load_accounts(
    preview_scope::commands::PreviewScopeState& state, preview_scope::commands::PreviewScopeAccess& access,
    const std::string& root);

// `load_library`: the whole library; the preview scope moves to the root only when the library is
// healthy, and a failed move (or a broken scope lock, whatever the load's outcome) replaces the
// snapshot.
std::expected<domain::LibrarySnapshot, domain::LibraryError> load_library(
    preview_scope::commands::PreviewScopeState& state, preview_scope::commands::PreviewScopeAccess& access,
    const std::string& root);

}  // namespace library::commands

namespace library {

// Adds resolve_default_root, load_accounts, load_library, validate_library, search_assets,
// preflight_registration, register_asset and update_asset, failing with library errors. The two
// loads move the preview scope of `preview_state` through `preview_access`; both outlive the table.
void register_commands(command_table::CommandTable& table, preview_scope::commands::PreviewScopeState& preview_state,
                       preview_scope::commands::PreviewScopeAccess& preview_access);

}  // namespace library
