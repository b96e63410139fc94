/*
 * Reads a root's account catalog and completes each account with the app configuration it names.
 * load_accounts makes the root canonical, parses the catalog, then lets fill_app_config check and
 * read one file per account. One unusable configuration fails the whole load, so a returned probe
 * never holds a half-filled account. The public catalog is different: its state is only reported
 * as a flag.
 */
#include "library/accounts.h"

#include <filesystem>
#include <string>
#include <utility>

#include "library/error_codes.h"
#include "platform/file_read.h"
#include "library/json_file.h"
#include "platform/path_components.h"
#include "library/root.h"

namespace library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view catalog_file = "accounts/catalog.json";

std::string app_config_path_of(std::string_view slug) { return "accounts/" + std::string(slug) + "/app.json"; }

// For failures of the configuration file itself, so the path is that file; the display name tells
// the user which account is meant.
domain::LibraryError app_config_unreadable(const domain::AccountDefinition& account, const fs::path& file,
                                           std::string_view cause) {
  return domain::LibraryError(std::string(codes::account_app_config_invalid),
                              domain::with_cause(account.display_name + " のアプリ設定を読み込めません", cause))
      .at_path(file)
      .at_field("appConfig");
}

// The account's app configuration in place of its `app`, when it names one.
std::expected<void, domain::LibraryError> fill_app_config(const fs::path& root, const fs::path& catalog,
                                                          domain::AccountDefinition& account, platform::FileOps& ops) {
  // An account that names no configuration is no error; it keeps whatever `app` the catalog gave
  // it.
  if (!account.app_config) return {};
  const std::string expected = app_config_path_of(account.slug);
  // The catalog may not choose the location, only confirm it: for the slug "brand.one" the text
  // must be exactly "accounts/brand.one/app.json". The error points at the catalog, since that is
  // the file to correct. The test alone is not enough, because the slug ".." gives
  // "accounts/../app.json", which a catalog could also contain; the slug is therefore checked
  // next.
  if (*account.app_config != expected) {
    return std::unexpected(
        domain::LibraryError(std::string(codes::account_app_config_invalid),
                             account.display_name + " の appConfig は " + expected + " を指定してください。")
            .at_path(catalog)
            .at_field("appConfig"));
  }
  const fs::path file = root / *account.app_config;
  // A slug such as ".." or "a/b" would take the read out of the account's own directory.
  if (!platform::is_plain_name(account.slug)) {
    return std::unexpected(app_config_unreadable(
        account, file, "slug はフォルダ名として使える名前（/ を含まず . で始まらない）である必要があります"));
  }
  auto text = platform::read_whole_file(file, platform::document_read_limit, ops);
  if (!text) return std::unexpected(app_config_unreadable(account, file, text.error().message()));
  auto config = parse_json_record<domain::AccountAppConfig>(*text);
  if (!config) return std::unexpected(app_config_unreadable(account, file, config.error()));
  // Checked after parsing, so a file of another version that also lacks a required member is
  // reported as unreadable and not by its version.
  if (config->schema_version != 1) {
    return std::unexpected(domain::LibraryError(std::string(codes::account_app_config_invalid),
                                                account.display_name + " の schemaVersion は 1 である必要があります。")
                               .at_path(file)
                               .at_field("schemaVersion"));
  }
  // Assigned only once every check has passed, so a failure leaves the account's `app` untouched.
  account.app = std::move(*config);
  return {};
}

}  // namespace

std::expected<domain::AccountsProbe, domain::LibraryError> load_accounts(std::string_view root_text,
                                                                         platform::FileOps& ops) {
  // Comes first because every path below, including those in errors, is built on the canonical
  // root.
  auto root = canonicalize_root(root_text, ops);
  if (!root) return std::unexpected(std::move(root.error()));

  const fs::path catalog = *root / catalog_file;
  // Shared by the read and the parse, so a missing catalog and a malformed one give the same code
  // and differ only in the cause text.
  const auto catalog_error = [&](std::string_view cause) {
    return domain::LibraryError(std::string(codes::accounts_catalog_invalid),
                                domain::with_cause("アカウント定義を読み込めません", cause))
        .at_path(catalog);
  };
  auto text = platform::read_whole_file(catalog, platform::document_read_limit, ops);
  if (!text) return std::unexpected(catalog_error(text.error().message()));
  auto read = parse_json_record<AccountCatalog>(*text);
  if (!read) return std::unexpected(catalog_error(read.error()));

  domain::AccountsProbe probe;
  probe.root = domain::display_path(*root);
  probe.accounts = std::move(read->accounts);
  // By reference, since each account is completed in place inside the probe.
  for (auto& account : probe.accounts) {
    if (auto filled = fill_app_config(*root, catalog, account, ops); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
  }
  // Only success or failure is kept; the values are dropped, and an unreadable public catalog does
  // not fail the load.
  probe.public_catalog_readable = read_catalog_values(*root / "public" / "catalog.json", ops).has_value();
  return probe;
}

}  // namespace library

// Stands outside namespace library because an explicit instantiation has to appear in a namespace
// that encloses the template, here json's.
template struct json::RecordReader<library::AccountCatalog>;
