/*
 * Turns the journal record into text and back, and swaps a new version in for the old one on disk.
 * Writing runs in a fixed order through one held root handle: temporary file, rename, flush. A
 * failure tells the caller on which side of the rename it happened.
 */
#include "library/registration/registration_journal.h"

#include <utility>

#include "library/error_codes.h"
#include "library/registration/registration_directories.h"
#include "library/registration/registration_files.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

std::string journal_bytes(const RegistrationJournal& journal) { return json::write_record_file_text(journal); }

std::expected<RegistrationJournal, std::string> parse_transaction_journal(std::string_view text) {
  auto journal = json::read_text<RegistrationJournal>(text);
  if (!journal) return std::unexpected(std::move(journal.error().message));
  return std::move(*journal);
}

std::expected<void, JournalWriteError> persist_transaction_journal(const fs::path& root,
                                                                   RegistrationDirectories& directories,
                                                                   const RegistrationJournal& journal) {
  platform::FileOps& ops = directories.ops();
  const int root_fd = directories.root.get();
  const std::string bytes = journal_bytes(journal);
  // The temporary file is complete and flushed before it takes the journal's name, so a stop at
  // any point leaves either the previous journal or the whole new one.
  auto temporary = detail::write_temporary_exclusive_at(ops, root_fd, registration_journal_name, bytes, root);
  if (!temporary) return std::unexpected(JournalWriteError{std::move(temporary.error()), false});

  const fs::path journal_path = root / std::string(registration_journal_name);
  if (auto renamed = ops.renameat(root_fd, *temporary, root_fd, registration_journal_name); !renamed) {
    (void)ops.unlinkat(root_fd, *temporary, 0);
    // The rename did not happen, so an earlier journal, if there was one, still stands and
    // `replaced` is false.
    return std::unexpected(JournalWriteError{
        LibraryError(std::string(codes::registration_write_failed),
                     domain::with_cause("保持中のディレクトリ内でファイルを原子的に置き換えられません",
                                        renamed.error().message()))
            .at_path(journal_path),
        false});
  }
  // The rename is a change of the directory, so it lasts through a crash only once the root is
  // flushed too.
  if (auto synced = sync_file_at(ops, root_fd, registration_journal_name, journal_path); !synced) {
    (void)ops.unlinkat(root_fd, *temporary, 0);
    return std::unexpected(JournalWriteError{std::move(synced.error()), true});
  }
  return {};
}

}  // namespace library
