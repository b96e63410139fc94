#include "library/registration/recovery.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/error_codes.h"
#include "platform/file_read.h"
#include "library/registration/registration_directories.h"
#include "library/registration/registration_files.h"
#include "library/registration/registration_transaction.h"
#include "library/validation/validation.h"
#include "library/registration/write_destination.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;

namespace {

// `text` in exactly the decimal form the program writes it: digits only, no leading zero.
template <class Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || std::to_string(value) != text) return std::nullopt;
  return value;
}

// The process id in a name "{prefix}{pid}-{n}{suffix}"; none for any other name.
std::optional<pid_t> leftover_pid(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = decimal<pid_t>(name.substr(0, dash));
  if (!pid || *pid <= 0 || !decimal<std::uint64_t>(name.substr(dash + 1))) return std::nullopt;
  return pid;
}

// Only a process that does not exist at all: one of another user's (EPERM) is running.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Working directories found holding something other than what a registration stages there.
// They are left as they are, and remembered for the rest of the process: what is in them is
// someone else's, and looking into it again on every operation would cost each time. A directory
// is known by its identity and remembered with its last change, so one whose entries change is
// looked into once more. What a sweep of a root does not meet in the root's listing is forgotten
// (its inode number comes round again once it is gone), and beyond a cap a directory is left
// alone without being remembered: the memory stays bounded whatever roots hold, and a look costs
// the same however many are remembered.
class LeftAlone {
 public:
  static LeftAlone& instance() {
    static LeftAlone left;
    return left;
  }

  // A sweep of the root with identity `root` begins: what of the root it does not meet before
  // end_sweep() is forgotten then.
  void begin_sweep(const platform::FileIdentity& root) {
    std::lock_guard lock(mutex_);
    ++roots_[root].sweep;
  }
  // Whether the directory is remembered with this very change time; met by the sweep either way,
  // and forgotten when it has changed since, until it is found to be one to leave alone again.
  bool unchanged(const platform::FileIdentity& root, const struct stat& status) {
    std::lock_guard lock(mutex_);
    Root& known = roots_[root];
    const auto found = known.directories.find(platform::identity_of(status));
    if (found == known.directories.end()) return false;
    if (found->second.changed != changed_of(status)) {
      known.directories.erase(found);
      --remembered_;
      return false;
    }
    found->second.met_in = known.sweep;
    return true;
  }
  void remember(const platform::FileIdentity& root, const struct stat& status) {
    std::lock_guard lock(mutex_);
    Root& known = roots_[root];
    const auto [entry, added] = known.directories.try_emplace(platform::identity_of(status));
    if (added && remembered_ >= max_left_alone_remembered) {
      known.directories.erase(entry);
      return;
    }
    if (added) ++remembered_;
    entry->second = Seen{changed_of(status), known.sweep};
  }
  void end_sweep(const platform::FileIdentity& root) {
    std::lock_guard lock(mutex_);
    const auto found = roots_.find(root);
    if (found == roots_.end()) return;
    Root& known = found->second;
    remembered_ -=
        std::erase_if(known.directories, [&](const auto& entry) { return entry.second.met_in != known.sweep; });
    if (known.directories.empty()) roots_.erase(found);
  }
  std::size_t remembered() {
    std::lock_guard lock(mutex_);
    return remembered_;
  }

 private:
  struct Hash {
    std::size_t operator()(const platform::FileIdentity& identity) const {
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(identity.device) * 0x9E3779B97F4A7C15ull ^
                                        static_cast<std::uint64_t>(identity.inode));
    }
  };
  struct Changed {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  struct Seen {
    Changed changed;
    std::uint64_t met_in = 0;  // the root's sweep that last met it
  };
  struct Root {
    std::uint64_t sweep = 0;
    std::unordered_map<platform::FileIdentity, Seen, Hash> directories;
  };
  static Changed changed_of(const struct stat& status) {
    return Changed{status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
  }

  std::mutex mutex_;
  // Guarded by mutex_: per root identity, its remembered directories; how many there are in all.
  std::unordered_map<platform::FileIdentity, Root, Hash> roots_;
  std::size_t remembered_ = 0;
};

// Whether the held working directory holds nothing but staged regular files (perhaps none). One
// level is listed and nothing is entered, so what it holds decides no depth; anything else, a
// subdirectory first of all, makes it one to leave alone.
bool holds_only_staged_files(platform::FileOps& ops, const platform::FileIdentity& root, int directory) {
  auto held = ops.fstat(directory);
  if (!held) return false;
  auto entries = ops.list(directory);
  if (!entries) return false;
  for (const platform::DirectoryEntry& entry : *entries) {
    auto status = ops.fstatat(directory, entry.name, AT_SYMLINK_NOFOLLOW);
    if (!status) return false;
    if (std::ranges::find(staged_file_names, entry.name) == staged_file_names.end() || !S_ISREG(status->st_mode)) {
      LeftAlone::instance().remember(root, *held);
      return false;
    }
  }
  return true;
}

bool finishing_may_have_begun(TransactionPhase phase) {
  return phase == TransactionPhase::validated || phase == TransactionPhase::rolled_back;
}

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
    return registration_error(codes::registration_recovery_invalid, std::move(message), journal_path);
  };
  auto status = ops.fstatat(directories->root.get(), registration_journal_name, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return {};
    return std::unexpected(
        invalid(domain::with_cause("ファイルの有無を安全に確認できません", status.error().message())));
  }
  if (!S_ISREG(status->st_mode)) return std::unexpected(invalid("復旧情報が安全な通常ファイルではありません。"));
  // A journal is a few hundred bytes; a sparse or swollen one must not cost its size in memory.
  auto text = read_file_at(ops, directories->root.get(), registration_journal_name, journal_path,
                           platform::document_read_limit);
  if (!text) return std::unexpected(std::move(text.error()));
  auto journal = parse_transaction_journal(*text);
  if (!journal) return std::unexpected(invalid(domain::with_cause("登録復旧情報を読み込めません", journal.error())));
  if (journal->version != 1) return std::unexpected(invalid("未対応の登録復旧情報です。"));
  if (auto named = validate_transaction_directory_name(journal->transaction_directory); !named) return named;

  if (auto opened =
          directories->open_transaction(journal->transaction_directory, finishing_may_have_begun(journal->phase));
      !opened) {
    return opened;
  }
  if (journal->phase == TransactionPhase::rolled_back) return complete(root, *directories, *journal);

  const bool new_asset = journal->kind == TransactionKind::new_asset;
  if (auto checked = validate_write_destination(root, journal->asset_path, new_asset,
                                                journal->kind == TransactionKind::collection_metadata_update, ops);
      !checked) {
    return checked;
  }
  if (auto opened = directories->open_asset(journal->kind, journal->asset_path); !opened) return opened;

  if (journal->phase == TransactionPhase::catalog_published || journal->phase == TransactionPhase::validated) {
    auto matches = transaction_matches_after_state(root, *directories, *journal);
    if (!matches) return std::unexpected(std::move(matches.error()));
    if (*matches && validate_canonical_library(root, ops).ok) return complete(root, *directories, *journal);
  }
  return rollback_transaction(root, *directories, *journal);
}

void remove_abandoned_registration_leftovers(const fs::path& root, bool lock_excludes_everyone,
                                             platform::FileOps& ops) {
  auto directories = RegistrationDirectories::open_root(ops, root);
  if (!directories) return;
  const int root_fd = directories->root.get();
  // Recovery has just removed the journal; were one there all the same, what it names is its own.
  if (auto journal = ops.fstatat(root_fd, registration_journal_name, AT_SYMLINK_NOFOLLOW);
      journal || journal.error().code != ENOENT) {
    return;
  }
  auto root_status = ops.fstat(root_fd);
  if (!root_status) return;
  const platform::FileIdentity root_identity = platform::identity_of(*root_status);
  auto entries = ops.list(root_fd);
  if (!entries) return;
  LeftAlone& left_alone = LeftAlone::instance();
  left_alone.begin_sweep(root_identity);
  const auto abandoned = [&](pid_t owner) { return lock_excludes_everyone || process_gone(owner); };
  const std::string journal_temporary = "." + std::string(registration_journal_name) + ".registration-";
  bool removed_file = false;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (auto owner = leftover_pid(entry.name, registration_directory_prefix, ""); owner) {
      if (!abandoned(*owner)) continue;
      auto status = ops.fstatat(root_fd, entry.name, AT_SYMLINK_NOFOLLOW);
      if (!status || !S_ISDIR(status->st_mode) || left_alone.unchanged(root_identity, *status)) continue;
      // Opened without following a link, then emptied and removed only while its name still leads
      // to the directory that was opened.
      const bool removed = directories->open_transaction(entry.name, false) &&
                           holds_only_staged_files(ops, root_identity, directories->working_directory.get()) &&
                           cleanup_transaction_directory(root, *directories);
      if (!removed) {
        directories->working_directory.reset();
        directories->working_directory_name.reset();
      }
    } else if (auto writer = leftover_pid(entry.name, journal_temporary, ".tmp"); writer) {
      if (!abandoned(*writer)) continue;
      auto status = ops.fstatat(root_fd, entry.name, AT_SYMLINK_NOFOLLOW);
      if (status && S_ISREG(status->st_mode) && ops.unlinkat(root_fd, entry.name, 0)) removed_file = true;
    }
  }
  left_alone.end_sweep(root_identity);
  // Garbage gone or not, nothing depends on it: a failed flush only means it may come back.
  if (removed_file) (void)ops.fsync(root_fd);
}

std::size_t left_alone_directories_remembered() { return LeftAlone::instance().remembered(); }

}  // namespace library
