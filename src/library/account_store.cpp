/*
 * Gives the account stores their catalog lookup, their JSON reading and their JSON replacement,
 * with the caller supplying the error codes and phrases. A write first opens the account's
 * directory step by step, creating what is missing, and then replaces the file relative to that
 * held descriptor. Paths built as text on the write side serve the error messages, while the work
 * itself goes through descriptors. Failures of the system or the JSON reader become a LibraryError
 * through store_error.
 */
#include "library/account_store.h"

#include <array>
#include <utility>

#include "json/json_file.h"
#include "platform/file_read.h"
#include "library/accounts.h"

namespace library {

namespace fs = std::filesystem;

std::expected<StoreAccounts, domain::LibraryError> load_store_accounts(std::string_view root, platform::FileOps& ops) {
  auto probe = library::load_accounts(root, ops);
  if (!probe) return std::unexpected(std::move(probe.error()));
  return StoreAccounts{fs::path(probe->root), std::move(probe->accounts)};
}

// The result points into `accounts.accounts`: it lasts only as long as that vector lives
// unchanged. If a slug occurs twice, the first entry wins.
const domain::AccountDefinition* find_account(const StoreAccounts& accounts, std::string_view slug) {
  for (const auto& account : accounts.accounts) {
    if (account.slug == slug) return &account;
  }
  return nullptr;
}

platform::SysResult<platform::UniqueFd> open_account_subdirectory(platform::FileOps& ops, const fs::path& root,
                                                                  std::string_view slug,
                                                                  std::string_view subdirectory) {
  // Only the root is opened by its full path. Each later step starts from the descriptor before
  // it, so renaming or replacing a parent directory midway cannot redirect the remaining steps.
  auto root_fd = ops.open(root.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!root_fd) return root_fd;
  // "accounts" and the account's own directory are taken as they resolve (either may be a link
  // to shared storage); everything below the account is created and opened without following.
  if (auto made = ops.mkdirat(root_fd->get(), "accounts", 0777); !made && made.error().code != EEXIST) {
    return std::unexpected(made.error());
  }
  // EEXIST above says only that the name is taken, perhaps by a plain file; O_DIRECTORY makes this
  // open fail in that case.
  auto accounts_fd = ops.openat(root_fd->get(), "accounts", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!accounts_fd) return accounts_fd;
  // Creating first and accepting EEXIST needs no separate existence test, so two saves that create
  // the directory at the same time both go on.
  if (auto made = ops.mkdirat(accounts_fd->get(), slug, 0777); !made && made.error().code != EEXIST) {
    return std::unexpected(made.error());
  }
  auto account_fd = ops.openat(accounts_fd->get(), slug, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!account_fd) return account_fd;
  const std::array<std::string_view, 1> below = {subdirectory};
  // Returns the descriptor of the last directory; the ones opened on the way close when their
  // owners leave scope.
  return platform::open_directory_beneath(ops, account_fd->get(), below, 0777);
}

domain::LibraryError store_error(std::string code, std::string message, const std::optional<fs::path>& path,
                                 std::optional<std::string> field) {
  domain::LibraryError failure(std::move(code), std::move(message));
  // Without a path the error's path stays unset, so a caller can tell a refused argument from a
  // file failure.
  if (path) failure.path = domain::display_path(*path);
  failure.field = std::move(field);
  return failure;
}

std::expected<json::Value, domain::LibraryError> read_store_json(const fs::path& path, platform::FileOps& ops,
                                                                 const ReadWording& wording) {
  // For system failures only; text that was read but does not parse takes the invalid code below,
  // so the page can tell the two apart.
  const auto unreadable = [&](const platform::SysError& cause) {
    return store_error(std::string(wording.unreadable_code),
                       domain::with_cause(wording.unreadable_phrase, cause.message()), path);
  };
  // These reads run on the window's thread: a FIFO, a device or a file of gigabytes put in the
  // document's place is refused before it can hold the window or fill memory.
  auto text = platform::read_whole_file(path, platform::document_read_limit, ops);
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
  // Used only in error texts; the file is written through `held`.
  const fs::path directory = root / "accounts" / std::string(slug) / std::string(subdirectory);
  const std::string code(wording.code);
  auto held = open_account_subdirectory(ops, root, slug, subdirectory);
  if (!held) {
    return std::unexpected(
        store_error(code, domain::with_cause(wording.directory_phrase, held.error().message()), directory));
  }
  // The name is chosen here and passed down so that a failed write can report the very file it was
  // working on.
  const std::string temporary = json::temporary_file_name(file_name);
  auto written = json::replace_json_file_at(ops, held->get(), file_name, document, temporary);
  if (written) return {};
  const std::string cause = written.error().error.message();
  // The step decides which file the error names. Up to the rename the work concerns the temporary
  // file, and the target still has its old content. The directory flush comes after the rename, so
  // with that failure the new document may already be in place although an error is returned.
  switch (written.error().step) {
    case platform::AtomicStep::rename:
    case platform::AtomicStep::flush_directory:
      return std::unexpected(
          store_error(code, domain::with_cause(wording.replace_phrase, cause), directory / file_name));
    default:
      return std::unexpected(
          store_error(code, domain::with_cause(wording.temporary_phrase, cause), directory / temporary));
  }
}

}  // namespace library
