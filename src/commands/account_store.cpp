/*
 * Checks a library root, loads its account definitions with their app configurations, and reads
 * and writes JSON documents such as those kept below an account's directory. A load goes from the
 * root check to the catalog text and then to the `app.json` of each account that names one; the
 * first failure ends it. A write walks from the root to the target directory by descriptors and
 * replaces the file inside the last one. Nothing is cached between calls. Failures come back as
 * library errors, except that `open_account_subdirectory` returns the bare system error for its
 * caller to word.
 */
#include "commands/account_store.h"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "domain/app_config.h"
#include "json/json_file.h"
#include "json/record.h"

namespace commands {

namespace fs = std::filesystem;

namespace {

// Until the asset library's account loading lands on this branch, the stores read the catalog
// with this narrow reader of the same rules: a canonical root holding a real `public` directory,
// `accounts/catalog.json`, and each `appConfig` ("accounts/{slug}/app.json", schemaVersion 1).
struct AccountCatalogFile {
  std::vector<domain::AccountDefinition> accounts;
};

}  // namespace
}  // namespace commands

// A specialization must be declared in a namespace enclosing `json`, so `commands` is closed
// before it and reopened after. It also has to precede the first
// `json::read_text<AccountCatalogFile>`, which needs this description.
template <>
struct json::Record<commands::AccountCatalogFile> {
  static constexpr std::string_view name = "AccountCatalog";
  static constexpr auto members = std::make_tuple(json::field("accounts", &commands::AccountCatalogFile::accounts));
  static constexpr auto shape = json::Shape::object;
};

namespace commands {
namespace {

// Takes the bytes as they are, without newline translation. An empty file is a success: inserting
// nothing sets the fail bit of `text`, which is not consulted, and the result is an empty string.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(platform::os_error_text(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(platform::os_error_text(EIO));
  return text.str();
}

domain::LibraryError root_error(std::string message, const fs::path& path) {
  return domain::LibraryError("invalid_root", std::move(message)).at_path(path);
}

// Links in the given path are resolved first, so the later checks and the returned path refer to
// the real directory. `fs::canonical` fails for a path that does not exist, so a missing root
// already ends there.
std::expected<fs::path, domain::LibraryError> canonical_root(std::string_view root) {
  if (root.empty()) return std::unexpected(domain::LibraryError("invalid_root", "素材ライブラリのルートを選択してください。"));
  const fs::path given{std::string(root)};
  std::error_code error;
  fs::path canonical = fs::canonical(given, error);
  if (error) {
    return std::unexpected(root_error(domain::with_cause("素材ライブラリのルートを開けません",
                                                         platform::os_error_text(error.value())),
                                      given));
  }
  if (!fs::is_directory(canonical, error)) {
    return std::unexpected(root_error("素材ライブラリのルートにはディレクトリを指定してください。", canonical));
  }
  struct stat status {};
  const fs::path public_directory = canonical / "public";
  // `lstat` looks at the entry itself. If `public` is a link to a directory elsewhere, `stat`
  // would report a directory and pass it, while here `S_ISDIR` is false and the root is refused
  // with `unsafe_write_ancestor`.
  if (::lstat(public_directory.c_str(), &status) != 0) {
    return std::unexpected(root_error(
        domain::with_cause("public ディレクトリを開けません", platform::os_error_text(errno)), public_directory));
  }
  if (!S_ISDIR(status.st_mode)) {
    return std::unexpected(domain::LibraryError("unsafe_write_ancestor",
                                                "public はライブラリ直下の実ディレクトリである必要があります。")
                               .at_path(public_directory));
  }
  return canonical;
}

std::expected<void, domain::LibraryError> fill_app_config(const fs::path& root, const fs::path& catalog,
                                                          domain::AccountDefinition& account) {
  // An account without `appConfig` is valid; its `app` stays as the catalog reader left it.
  if (!account.app_config) return {};
  const std::string expected = "accounts/" + account.slug + "/app.json";
  // The comparison is on text, not on resolved paths: for slug `main` only
  // `accounts/main/app.json` passes, and `./accounts/main/app.json` is refused although it names
  // the same file. The error points at the catalog, where the wrong value stands.
  if (*account.app_config != expected) {
    return std::unexpected(
        domain::LibraryError("account_app_config_invalid",
                             account.display_name + " の appConfig は " + expected + " を指定してください。")
            .at_path(catalog)
            .at_field("appConfig"));
  }
  const fs::path file = root / *account.app_config;
  // From here on the error points at the `app.json` file, for read and parse failures alike.
  const auto unreadable = [&](std::string_view cause) {
    return domain::LibraryError("account_app_config_invalid",
                                domain::with_cause(account.display_name + " のアプリ設定を読み込めません", cause))
        .at_path(file)
        .at_field("appConfig");
  };
  auto text = read_text(file);
  if (!text) return std::unexpected(unreadable(text.error()));
  auto config = domain::account_app_config_from_text(*text);
  if (!config) return std::unexpected(unreadable(config.error().message));
  // The reader accepts any number that fits the field, so the version is checked here, before the
  // configuration is attached to the account.
  if (config->schema_version != 1) {
    return std::unexpected(domain::LibraryError("account_app_config_invalid",
                                                account.display_name + " の schemaVersion は 1 である必要があります。")
                               .at_path(file)
                               .at_field("schemaVersion"));
  }
  account.app = std::move(*config);
  return {};
}

}  // namespace

// All or nothing: one account with a bad app configuration fails the whole load, and no partial
// list is returned. Root errors keep their own codes, while an unreadable or malformed catalog
// becomes `accounts_catalog_invalid`.
std::expected<StoreAccounts, domain::LibraryError> load_store_accounts(std::string_view root_text) {
  auto root = canonical_root(root_text);
  if (!root) return std::unexpected(std::move(root.error()));
  const fs::path catalog = *root / "accounts" / "catalog.json";
  const auto catalog_error = [&](std::string_view cause) {
    return domain::LibraryError("accounts_catalog_invalid", domain::with_cause("アカウント定義を読み込めません", cause))
        .at_path(catalog);
  };
  auto text = read_text(catalog);
  if (!text) return std::unexpected(catalog_error(text.error()));
  auto read = json::read_text<AccountCatalogFile>(*text);
  if (!read) return std::unexpected(catalog_error(read.error().message));
  StoreAccounts accounts{*root, std::move(read->accounts)};
  // Iterates by reference because `fill_app_config` stores the parsed configuration in the element
  // itself.
  for (auto& account : accounts.accounts) {
    if (auto filled = fill_app_config(accounts.root, catalog, account); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
  }
  return accounts;
}

// Returns the first match in catalog order, so a later duplicate slug is not reached, or null when
// none matches. The pointer refers into `accounts` and must not outlive it or a change to its
// vector.
const domain::AccountDefinition* find_account(const StoreAccounts& accounts, std::string_view slug) {
  for (const auto& account : accounts.accounts) {
    if (account.slug == slug) return &account;
  }
  return nullptr;
}

// Creates what is missing below the root, but not the root itself, and gives the caller the
// descriptor of the subdirectory. Each step works relative to the descriptor opened before it, so
// renaming a parent meanwhile does not divert the walk.
platform::SysResult<platform::UniqueFd> open_account_subdirectory(platform::FileOps& ops, const fs::path& root,
                                                                  std::string_view slug,
                                                                  std::string_view subdirectory) {
  auto root_fd = ops.open(root.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!root_fd) return root_fd;
  const std::array<std::string_view, 1> accounts_name = {"accounts"};
  // "accounts" and the account's own directory are taken as they resolve (either may be a link
  // to shared storage); everything below the account is created and opened without following.
  if (auto made = ops.mkdirat(root_fd->get(), "accounts", 0777); !made && made.error().code != EEXIST) {
    return std::unexpected(made.error());
  }
  auto accounts_fd = ops.openat(root_fd->get(), accounts_name[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!accounts_fd) return accounts_fd;
  if (auto made = ops.mkdirat(accounts_fd->get(), slug, 0777); !made && made.error().code != EEXIST) {
    return std::unexpected(made.error());
  }
  auto account_fd = ops.openat(accounts_fd->get(), slug, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!account_fd) return account_fd;
  const std::array<std::string_view, 1> below = {subdirectory};
  return platform::open_directory_beneath(ops, account_fd->get(), below, 0777);
}

domain::LibraryError store_error(std::string code, std::string message, const std::optional<fs::path>& path,
                                 std::optional<std::string> field) {
  domain::LibraryError failure(std::move(code), std::move(message));
  if (path) failure.path = domain::display_path(*path);
  failure.field = std::move(field);
  return failure;
}

// The caller's wording separates two failures: a file that cannot be opened or read gets
// `unreadable_code`, and text that is not valid JSON gets `invalid_code`. A missing file is in the
// first group.
std::expected<json::Value, domain::LibraryError> read_store_json(const fs::path& path, platform::FileOps& ops,
                                                                 const ReadWording& wording) {
  const auto unreadable = [&](const platform::SysError& cause) {
    return store_error(std::string(wording.unreadable_code), domain::with_cause(wording.unreadable_phrase, cause.message()),
                       path);
  };
  // Non-blocking open: a FIFO put in place of the file must not hang the window.
  auto fd = ops.open(path.string(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd) return std::unexpected(unreadable(fd.error()));
  auto text = platform::read_to_end(ops, fd->get());
  if (!text) return std::unexpected(unreadable(text.error()));
  auto value = json::parse(*text);
  if (!value) {
    return std::unexpected(store_error(std::string(wording.invalid_code),
                                       domain::with_cause(wording.invalid_phrase, value.error().message), path));
  }
  return std::move(*value);
}

std::expected<void, domain::LibraryError> write_store_json(platform::FileOps& ops, const fs::path& root,
                                                           std::string_view slug, std::string_view subdirectory,
                                                           const std::string& file_name, const json::Value& document,
                                                           const WriteWording& wording) {
  // This path serves error messages only; the write itself goes through the descriptor in `held`.
  const fs::path directory = root / "accounts" / std::string(slug) / std::string(subdirectory);
  const std::string code(wording.code);
  auto held = open_account_subdirectory(ops, root, slug, subdirectory);
  if (!held) {
    return std::unexpected(
        store_error(code, domain::with_cause(wording.directory_phrase, held.error().message()), directory));
  }
  // The name is chosen here rather than inside the replace call so that a failure can report it.
  const std::string temporary = json::temporary_file_name(file_name);
  auto written = json::replace_json_file_at(ops, held->get(), file_name, document, temporary);
  if (written) return {};
  const std::string cause = written.error().error.message();
  // The reported path follows the failed step: for `a.json`, a failed rename or directory flush
  // names `a.json` in the directory, and a failure at another step names the temporary file.
  switch (written.error().step) {
    case platform::AtomicStep::rename:
    case platform::AtomicStep::flush_directory:
      return std::unexpected(store_error(code, domain::with_cause(wording.replace_phrase, cause), directory / file_name));
    default:
      return std::unexpected(store_error(code, domain::with_cause(wording.temporary_phrase, cause), directory / temporary));
  }
}

}  // namespace commands
