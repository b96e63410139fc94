#pragma once
// The account catalog of a root ("accounts/catalog.json") with each account's own app
// configuration ("accounts/{slug}/app.json"). Only read, never written; no lock is taken, so it
// may run while another process registers an asset.

#include <expected>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/account.h"
#include "domain/accounts_probe.h"
#include "domain/library_error.h"
#include "json/record.h"
#include "platform/file_ops.h"

namespace library {

// The file "accounts/catalog.json": `accounts` is required, any other member is ignored.
struct AccountCatalog {
  std::vector<domain::AccountDefinition> accounts;
};

// The canonical root, every account of its catalog in catalog order (an account with `appConfig`
// carries that file's configuration as `app`), and whether `public/catalog.json` reads as an
// array. One bad account fails the whole call.
std::expected<domain::AccountsProbe, domain::LibraryError> load_accounts(
    std::string_view root, platform::FileOps& ops = platform::system_file_ops());

}  // namespace library

template <>
struct json::Record<library::AccountCatalog> {
  static constexpr std::string_view name = "AccountCatalog";
  static constexpr auto members = std::make_tuple(json::field("accounts", &library::AccountCatalog::accounts));
  static constexpr auto shape = json::Shape::object;
};

// Compiled once, in accounts.cpp.
extern template struct json::RecordReader<library::AccountCatalog>;
