/*
 * Connects the asset library's functions to named entries of the command table. Most entries pass
 * their arguments straight to a library function, while the two loads go through wrappers that run
 * the load first and then give its result to the preview scope, which decides the final answer.
 */
#include "library/commands.h"

#include "domain/asset_inputs.h"
#include "command_table/command_table.h"
#include "library/accounts.h"
#include "library/loading.h"
#include "library/metadata_update.h"
#include "library/registration/preflight.h"
#include "library/register_entry.h"
#include "library/root.h"
#include "library/search.h"

namespace library::commands {

std::expected<domain::AccountsProbe, domain::LibraryError> load_accounts(
    preview_scope::commands::PreviewScopeState& state, preview_scope::commands::PreviewScopeAccess& access,
    const std::string& root) {
  // The load is an argument, so it has finished before the scope function starts, and a failed
  // load is handed over as well instead of returning early.
  return preview_scope::commands::with_accounts_scope(state, access, library::load_accounts(root));
}

std::expected<domain::LibrarySnapshot, domain::LibraryError> load_library(
    preview_scope::commands::PreviewScopeState& state, preview_scope::commands::PreviewScopeAccess& access,
    const std::string& root) {
  // The library's own lock is released when library::load_library returns, before the scope's.
  return preview_scope::commands::with_library_scope(state, access, library::load_library(root));
}

}  // namespace library::commands

namespace library {

// The strings after each callable name its parameters by position, so a parameter added, removed
// or moved needs the same change in that list.
void register_commands(command_table::CommandTable& table, preview_scope::commands::PreviewScopeState& preview_state,
                       preview_scope::commands::PreviewScopeAccess& preview_access) {
  table.add("resolve_default_root", command_table::Mode::library, [] { return library::resolve_default_root(); });
  table.add(
      "load_accounts", command_table::Mode::library,
      [&preview_state, &preview_access](std::string root) {
        // The commands namespace matters here: library::load_accounts would also compile, but it
        // would return the accounts without involving the preview scope.
        return library::commands::load_accounts(preview_state, preview_access, root);
      },
      "root");
  table.add(
      "load_library", command_table::Mode::library,
      [&preview_state, &preview_access](std::string root) {
        return library::commands::load_library(preview_state, preview_access, root);
      },
      "root");
  table.add(
      "validate_library", command_table::Mode::library,
      [](std::string root) { return library::validate_library(root); }, "root");
  table.add(
      "search_assets", command_table::Mode::library,
      [](std::string root, domain::AssetSearchQuery query) { return library::search_assets(root, query); }, "root",
      "query");
  table.add(
      "preflight_registration", command_table::Mode::library,
      [](std::string root, domain::RegistrationInput input) { return library::preflight_registration(root, input); },
      "root", "input");
  // The checksum and the catalog version are both strings, so exchanging their names below would
  // still compile and would bind each value to the wrong parameter.
  table.add(
      "register_asset", command_table::Mode::library,
      [](std::string root, domain::RegistrationInput input, std::string expected_checksum,
         std::string expected_catalog_version, bool merge_duplicate) {
        return library::register_asset(root, input, expected_checksum, expected_catalog_version, merge_duplicate);
      },
      "root", "input", "expectedChecksum", "expectedCatalogVersion", "mergeDuplicate");
  // Root, asset id and expected version share one type, so here too only the order of the names
  // keeps them apart.
  table.add(
      "update_asset", command_table::Mode::library,
      [](std::string root, std::string asset_id, std::string expected_version, domain::AssetMetadataPatch patch) {
        return library::update_asset(root, asset_id, expected_version, patch);
      },
      "root", "assetId", "expectedVersion", "patch");
}

}  // namespace library
