#pragma once
// What the account stores (knowledge documents, blueprints) share: the account catalog of a root,
// the directory of one account that a store writes into, and the time stamp of a save.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/account.h"
#include "domain/library_error.h"
#include "json/json.h"
#include "platform/file_ops.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace library {

// The canonical root and its accounts with their app configurations filled in.
struct StoreAccounts {
  std::filesystem::path root;
  std::vector<domain::AccountDefinition> accounts;
};

// The account catalog of a root through the library's account loading; its failure is the store
// command's failure, unchanged.
std::expected<StoreAccounts, domain::LibraryError> load_store_accounts(
    std::string_view root, platform::FileOps& ops = platform::system_file_ops());

// The account with exactly this slug (compared byte for byte), or null.
const domain::AccountDefinition* find_account(const StoreAccounts& accounts, std::string_view slug);

// The directory `subdirectory` of the account "accounts/{slug}" under the canonical root, held
// open, with every missing directory created (mode 0777 before the umask). "accounts/{slug}" is
// taken as it resolves; below it no symbolic link is followed, so a store writes inside the
// account's own canonical directory whatever the tree holds.
platform::SysResult<platform::UniqueFd> open_account_subdirectory(platform::FileOps& ops,
                                                                  const std::filesystem::path& root,
                                                                  std::string_view slug, std::string_view subdirectory);

// A store's error: `path` as the path's display text, `field` when given, never `assetId`.
domain::LibraryError store_error(std::string code, std::string message,
                                 const std::optional<std::filesystem::path>& path = std::nullopt,
                                 std::optional<std::string> field = std::nullopt);

// How a store words the failures of reading one of its files.
struct ReadWording {
  std::string_view unreadable_code;
  std::string_view unreadable_phrase;  // followed by ": " and the system's text
  std::string_view invalid_code;
  std::string_view invalid_phrase;     // followed by ": " and the JSON reader's text
};

// One whole file parsed as any JSON value; the path is the error's path. Only a regular file of at
// most `platform::document_read_limit` bytes is read; anything else is unreadable (EINVAL for a
// FIFO or a device, EISDIR for a directory, EFBIG for a larger file).
std::expected<json::Value, domain::LibraryError> read_store_json(const std::filesystem::path& path,
                                                                 platform::FileOps& ops, const ReadWording& wording);

// How a store words the failures of writing one of its files (code "…_unwritable").
struct WriteWording {
  std::string_view code;
  std::string_view directory_phrase;  // the directory could not be created or opened
  std::string_view temporary_phrase;  // the temporary file could not be created, written or flushed
  std::string_view replace_phrase;    // the rename over the target (or the flush after it) failed
};

// `file_name` in the account's `subdirectory` replaced by the document (json/json_file.h).
std::expected<void, domain::LibraryError> write_store_json(platform::FileOps& ops, const std::filesystem::path& root,
                                                           std::string_view slug, std::string_view subdirectory,
                                                           const std::string& file_name, const json::Value& document,
                                                           const WriteWording& wording);

}  // namespace library
