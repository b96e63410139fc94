/*
 * Settles a registration journal found at the library root, working from the most cautious check
 * to the first change. The journal is examined, read and vetted before any directory it names is
 * opened, and the write destination is checked before the asset's directory is opened. The
 * recorded phase then decides between finishing the clean-up and undoing the changes.
 */
#include "library/recovery.h"

#include <cerrno>
#include <utility>

#include "library/registration_directories.h"
#include "library/registration_files.h"
#include "library/registration_transaction.h"
#include "library/validation.h"
#include "library/write_destination.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

namespace {

// In either phase the clean-up may already have started when the process stopped, so
// open_transaction is told as much along with the directory name.
bool finishing_may_have_begun(TransactionPhase phase) {
  return phase == TransactionPhase::validated || phase == TransactionPhase::rolled_back;
}

// The temporaries go first, while the journal still stands to describe them; finish_transaction
// then decides the result.
std::expected<void, LibraryError> complete(const fs::path& root, RegistrationDirectories& directories,
                                           const RegistrationJournal& journal) {
  remove_transaction_temporaries(directories, journal);
  return finish_transaction(root, directories);
}

}  // namespace

std::expected<void, LibraryError> recover_incomplete_registration(const fs::path& root, platform::FileOps& ops) {
  auto directories = RegistrationDirectories::open_root(ops, root);
  if (!directories) return std::unexpected(std::move(directories.error()));

  const fs::path journal_path = root / registration_journal_name;
  const auto invalid = [&](std::string message) {
    return registration_error("registration_recovery_invalid", std::move(message), journal_path);
  };
  // A missing journal is the normal case and means success with nothing done. A symbolic link is
  // examined as itself, so it fails the regular-file test below.
  auto status = ops.fstatat(directories->root.get(), registration_journal_name, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return {};
    return std::unexpected(invalid(domain::with_cause("ファイルの有無を安全に確認できません", status.error().message())));
  }
  if (!S_ISREG(status->st_mode)) return std::unexpected(invalid("復旧情報が安全な通常ファイルではありません。"));
  auto text = read_file_at(ops, directories->root.get(), registration_journal_name, journal_path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto journal = parse_transaction_journal(*text);
  if (!journal) return std::unexpected(invalid(domain::with_cause("登録復旧情報を読み込めません", journal.error())));
  if (journal->version != 1) return std::unexpected(invalid("未対応の登録復旧情報です。"));
  if (auto named = validate_transaction_directory_name(journal->transaction_directory); !named) return named;

  if (auto opened = directories->open_transaction(journal->transaction_directory,
                                                  finishing_may_have_begun(journal->phase));
      !opened) {
    return opened;
  }
  // The files were already put back, so only clean-up remains and the asset's destination needs no
  // checking or opening.
  if (journal->phase == TransactionPhase::rolled_back) return complete(root, *directories, *journal);

  const bool new_asset = journal->kind == TransactionKind::new_asset;
  if (auto checked = validate_write_destination(root, journal->asset_path, new_asset,
                                                journal->kind == TransactionKind::collection_metadata_update);
      !checked) {
    return checked;
  }
  if (auto opened = directories->open_asset(journal->kind, journal->asset_path); !opened) return opened;

  // Every other phase goes straight to rollback. Here both tests must pass: files that match but a
  // library that does not validate are still rolled back, while a comparison that itself fails
  // returns its error and changes nothing.
  if (journal->phase == TransactionPhase::catalog_published || journal->phase == TransactionPhase::validated) {
    auto matches = transaction_matches_after_state(root, *directories, *journal);
    if (!matches) return std::unexpected(std::move(matches.error()));
    if (*matches && validate_canonical_library(root).ok) return complete(root, *directories, *journal);
  }
  return rollback_transaction(root, *directories, *journal);
}

}  // namespace library
