/*
 * Undoes an unfinished registration from its journal, or tells whether it has already reached its
 * after-state. Both start from the digests of the files now on disk, compared with the hashes in
 * the journal. rollback_transaction reads those digests once, refuses if a file matches neither
 * side, clears leftover temporaries, restores or removes files, validates the library, records the
 * rolled_back phase and only then calls finish_transaction. Files already in their before-state
 * are accepted and left alone, so a rollback that stopped halfway can be run again.
 */
#include <dirent.h>
#include <fcntl.h>

#include <cctype>
#include <utility>

#include "platform/path_components.h"
#include "library/error_codes.h"
#include "library/registration/registration_files.h"
#include "library/registration/registration_transaction.h"
#include "library/validation/validation.h"
#include "platform/text.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;
using Digest = std::optional<std::string>;

namespace {

// For the other kinds the media digest is not read at all, so a change to the media neither blocks
// a rollback nor counts against the after-state.
bool carries_media(TransactionKind kind) {
  return kind == TransactionKind::new_asset || kind == TransactionKind::duplicate;
}

// The present digests of the transaction's files; the media only for the kinds that have one.
struct PresentState {
  // Empty both when the file is absent and when the kind carries no media; acceptable() tells the
  // two apart by the journal's kind.
  Digest media;
  Digest sidecar;
  Digest catalog;
};

fs::path media_path(const RegistrationDirectories& directories) {
  return directories.public_path() / directories.type_directory_name / directories.file_name;
}

fs::path sidecar_file_path(const RegistrationDirectories& directories) {
  return directories.sidecar_parent_path() / directories.sidecar_name;
}

fs::path catalog_path(const RegistrationDirectories& directories) { return directories.public_path() / "catalog.json"; }

// A new asset's type directory that was missing is made just before its media is published, and
// held from then on: until then neither the media nor the sidecar can be in it.
bool type_directory_unmade(const RegistrationDirectories& directories, const RegistrationJournal& journal) {
  return journal.kind == TransactionKind::new_asset && !directories.type_directory;
}

std::expected<Digest, LibraryError> media_digest(RegistrationDirectories& directories,
                                                 const RegistrationJournal& journal) {
  // An empty digest means that the file is absent, not that reading failed. Here the answer is
  // known without asking for a directory that is not held.
  if (type_directory_unmade(directories, journal)) return Digest{};
  auto type_dir = directories.asset();
  if (!type_dir) return std::unexpected(std::move(type_dir.error()));
  return path_hash_at(directories.ops(), *type_dir, directories.file_name, media_path(directories));
}

std::expected<Digest, LibraryError> sidecar_digest(RegistrationDirectories& directories,
                                                   const RegistrationJournal& journal) {
  if (type_directory_unmade(directories, journal)) return Digest{};
  auto sidecar_dir = directories.sidecar();
  if (!sidecar_dir) return std::unexpected(std::move(sidecar_dir.error()));
  return path_hash_at(directories.ops(), *sidecar_dir, directories.sidecar_name, sidecar_file_path(directories));
}

std::expected<Digest, LibraryError> catalog_digest(RegistrationDirectories& directories) {
  return path_hash_at(directories.ops(), directories.public_directory.get(), "catalog.json", catalog_path(directories));
}

// A read error ends the rollback before any file is touched. Taken for an empty digest instead, it
// would make an unreadable file look absent, which can pass for the before-state.
std::expected<PresentState, LibraryError> present_state(RegistrationDirectories& directories,
                                                        const RegistrationJournal& journal) {
  PresentState state;
  if (carries_media(journal.kind)) {
    auto media = media_digest(directories, journal);
    if (!media) return std::unexpected(std::move(media.error()));
    state.media = std::move(*media);
  }
  auto sidecar = sidecar_digest(directories, journal);
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  state.sidecar = std::move(*sidecar);
  auto catalog = catalog_digest(directories);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  state.catalog = std::move(*catalog);
  return state;
}

// Each file in its before- or after-state, the catalog present: anything else was changed by
// someone else, and a rollback would overwrite that change.
bool acceptable(const PresentState& state, const RegistrationJournal& journal) {
  const bool media_ok = [&] {
    // A new asset's media may be absent, as it was before the transaction. A duplicate's must be
    // present and match, since restore_files neither removes nor restores media for that kind.
    switch (journal.kind) {
      case TransactionKind::new_asset: return !state.media || *state.media == journal.media_hash;
      case TransactionKind::duplicate: return state.media && *state.media == journal.media_hash;
      default: return true;
    }
  }();
  const bool sidecar_ok = [&] {
    if (journal.kind == TransactionKind::new_asset) {
      return !state.sidecar || *state.sidecar == journal.sidecar_after_hash;
    }
    // Absence is the before-state only if the journal has no before-hash. With before "aa" and
    // after "bb", a sidecar hashing to "aa" or "bb" passes, while "cc" or a missing sidecar is a
    // conflict.
    if (!state.sidecar) return !journal.sidecar_before_hash;
    return *state.sidecar == journal.sidecar_after_hash || *state.sidecar == journal.sidecar_before_hash;
  }();
  // The catalog has no valid absent state, even for a new asset. This is also what lets
  // restore_files dereference state.catalog without a check.
  const bool catalog_ok =
      state.catalog && (*state.catalog == journal.catalog_after_hash || *state.catalog == journal.catalog_before_hash);
  return media_ok && sidecar_ok && catalog_ok;
}

// The staged before-copy `staged_name`, checked against its digest, moved over `name` in `dir`.
std::expected<void, LibraryError> restore_from_staged(const fs::path& root, RegistrationDirectories& directories,
                                                      std::string_view staged_name, const std::string& expected_hash,
                                                      int dir, std::string_view name, const fs::path& dir_path) {
  // The staged copy is opened and verified before the target is touched, and the replacement is
  // made from that same open artifact, so what was checked is what gets written. A copy that fails
  // the check leaves the target as it is.
  auto working = directories.transaction();
  if (!working) return std::unexpected(std::move(working.error()));
  const fs::path staged_path = root / directories.working_directory_name.value_or("") / std::string(staged_name);
  auto artifact = open_verified_artifact(directories.ops(), *working, staged_name, expected_hash, staged_path);
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  return atomic_replace_from_open_artifact_at(directories.ops(), std::move(*artifact), dir, name, dir_path);
}

// Call this only after acceptable() has passed: a digest that differs from the before-hash is then
// known to be the after-state, and that is what gets undone. The catalog goes back first, then the
// sidecar, the media and last the created directory. The first failure stops the sequence and
// leaves the remaining steps for another run.
std::expected<void, LibraryError> restore_files(const fs::path& root, RegistrationDirectories& directories,
                                                const RegistrationJournal& journal, const PresentState& state) {
  platform::FileOps& ops = directories.ops();
  // Equal hashes leave nothing to restore, as after a crash before the catalog was written or
  // after an earlier, interrupted rollback. The staged copy is then not opened.
  if (*state.catalog != journal.catalog_before_hash) {
    if (auto restored = restore_from_staged(root, directories, "catalog.before", journal.catalog_before_hash,
                                            directories.public_directory.get(), "catalog.json",
                                            directories.public_path());
        !restored) {
      return restored;
    }
    ops.point("rollback-catalog-restored");
  }
  if (journal.kind == TransactionKind::new_asset) {
    // For a new asset state.sidecar is set only if the type directory is held, and present_state
    // has then already gone through asset() for the media. That is why the result is dereferenced
    // below without a check.
    if (state.sidecar) {
      if (auto removed =
              remove_file_at(ops, *directories.asset(), directories.sidecar_name, sidecar_file_path(directories));
          !removed) {
        return removed;
      }
      ops.point("rollback-sidecar-restored");
    }
  } else if (state.sidecar && *state.sidecar != journal.sidecar_before_hash) {
    // The sidecar on disk is the after-state at this point. Without a before-hash there is no
    // digest to verify a staged copy against, so the rollback stops instead of writing unverified
    // bytes.
    if (!journal.sidecar_before_hash) {
      return std::unexpected(registration_error(codes::registration_recovery_invalid,
                                                "変更前の隣接JSONハッシュが復旧情報にありません。", root));
    }
    auto sidecar_dir = directories.sidecar();
    if (!sidecar_dir) return std::unexpected(std::move(sidecar_dir.error()));
    if (auto restored = restore_from_staged(root, directories, "sidecar.before", *journal.sidecar_before_hash,
                                            *sidecar_dir, directories.sidecar_name, directories.sidecar_parent_path());
        !restored) {
      return restored;
    }
    ops.point("rollback-sidecar-restored");
  }
  if (journal.kind == TransactionKind::new_asset && state.media) {
    if (auto removed = remove_file_at(ops, *directories.asset(), directories.file_name, media_path(directories));
        !removed) {
      return removed;
    }
    ops.point("rollback-media-removed");
  }
  // Only a directory that this transaction made may go, and only now that the sidecar and media
  // are out of it.
  if (journal.kind == TransactionKind::new_asset && journal.directory_created) {
    if (auto removed = remove_created_asset_directory(root, directories); !removed) return removed;
  }
  return {};
}

// ".{target}.registration-{pid}-{digits}.tmp"
bool is_temporary_of(std::string_view entry, std::string_view target, std::string_view pid) {
  // With target "catalog.json" and pid "4711" the head is ".catalog.json.registration-4711-", 32
  // characters. Of the 38 in ".catalog.json.registration-4711-12.tmp", 38 - 32 - 4 = 2 remain, the
  // "12". The subtraction cannot wrap: the head ends in "-", which ".tmp" does not contain, so the
  // two cannot overlap.
  std::string head = ".";
  head.append(target).append(".registration-").append(pid).append("-");
  if (!entry.starts_with(head) || !entry.ends_with(".tmp")) return false;
  const std::string_view number = entry.substr(head.size(), entry.size() - head.size() - 4);
  if (number.empty()) return false;
  for (const char c : number) {
    // std::isdigit is undefined for negative values, which a plain char from a non-ASCII name can
    // have, hence the cast.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Best effort: a failed listing or unlink is ignored and the rollback goes on. A negative dir or
// an empty target is skipped, as there is nothing to search or to match.
void remove_temporaries_in(platform::FileOps& ops, int dir, std::string_view target, std::string_view pid) {
  if (dir < 0 || target.empty()) return;
  auto entries = ops.list(dir);
  if (!entries) return;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.type == DT_DIR || !is_temporary_of(entry.name, target, pid)) continue;
    // Unlinking a name never follows it, so a link planted there loses only itself.
    (void)ops.unlinkat(dir, entry.name, 0);
  }
}

}  // namespace

// The pid is taken from the directory name in the journal and not from the running process, so
// that temporaries left by an earlier process are matched. After the prefix, "4711-3" gives
// "4711". Without a "-", find returns npos, pid is the whole suffix, and the size comparison ends
// the call with nothing removed.
void remove_transaction_temporaries(RegistrationDirectories& directories, const RegistrationJournal& journal) {
  std::string_view suffix = journal.transaction_directory;
  if (!suffix.starts_with(registration_directory_prefix)) return;
  suffix.remove_prefix(registration_directory_prefix.size());
  const std::string_view pid = suffix.substr(0, suffix.find('-'));
  if (pid.empty() || pid.size() == suffix.size()) return;
  platform::FileOps& ops = directories.ops();
  remove_temporaries_in(ops, directories.root.get(), registration_journal_name, pid);
  remove_temporaries_in(ops, directories.public_directory.get(), "catalog.json", pid);
  // Temporaries are looked for in the directory of the file they were to replace, so the sidecar's
  // are searched for both here and in the collection directory. A directory that is not held is
  // passed over.
  if (directories.type_directory) {
    remove_temporaries_in(ops, directories.type_directory.get(), directories.file_name, pid);
    remove_temporaries_in(ops, directories.type_directory.get(), directories.sidecar_name, pid);
  }
  if (directories.collection_directory) {
    remove_temporaries_in(ops, directories.collection_directory.get(), directories.sidecar_name, pid);
  }
}

// True only if each file the journal covers has its after-hash. A missing file has an empty digest
// and gives false, while a failed read is returned as an error, so that an unreadable file is not
// mistaken for an unfinished transaction.
std::expected<bool, LibraryError> transaction_matches_after_state(const fs::path&, RegistrationDirectories& directories,
                                                                  const RegistrationJournal& journal) {
  if (carries_media(journal.kind)) {
    auto media = media_digest(directories, journal);
    if (!media) return std::unexpected(std::move(media.error()));
    if (*media != journal.media_hash) return false;
  }
  auto sidecar = sidecar_digest(directories, journal);
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  if (*sidecar != journal.sidecar_after_hash) return false;
  auto catalog = catalog_digest(directories);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  return *catalog == journal.catalog_after_hash;
}

std::expected<void, LibraryError> rollback_transaction(const fs::path& root, RegistrationDirectories& directories,
                                                       RegistrationJournal& journal) {
  auto state = present_state(directories, journal);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!acceptable(*state, journal)) {
    return std::unexpected(registration_error(codes::registration_recovery_conflict,
                                              "未完了の登録後に別の変更が検出されたため、自動復旧では上書きしません。",
                                              root));
  }
  // First, so that a half-copied temporary file does not keep the created type directory.
  remove_transaction_temporaries(directories, journal);
  if (auto restored = restore_files(root, directories, journal, *state); !restored) return restored;
  // Validation runs while the journal and the working directory still exist, so a failure here
  // leaves both for another attempt.
  if (!validate_canonical_library(root, directories.ops()).ok) {
    return std::unexpected(registration_error(codes::registration_rollback_failed,
                                              "変更前へ戻した後のライブラリ検証に失敗しました。", root));
  }
  // The phase is changed on a copy, so the caller's journal says rolled_back only once that has
  // been persisted. It is written before finish_transaction removes the staged copies: a crash in
  // between then leaves a journal which shows that the files are already back.
  RegistrationJournal rolled_back = journal;
  rolled_back.phase = TransactionPhase::rolled_back;
  if (auto persisted = persist_transaction_journal(root, directories, rolled_back); !persisted) {
    return std::unexpected(std::move(persisted.error().error));
  }
  journal.phase = TransactionPhase::rolled_back;
  directories.ops().point("journal-rolled-back");
  return finish_transaction(root, directories);
}

std::expected<void, LibraryError> validate_transaction_directory_name(std::string_view name) {
  const platform::PathComponents parts = platform::walk_path(name);
  // Exactly one ordinary component with the registration prefix passes. Comparing parts.names[0]
  // with the whole input also rejects extra spelling around the name, such as a trailing "/", so
  // an accepted name joined to the root stays directly below it.
  if (parts.absolute || parts.names.size() != 1 || parts.names[0] != name || !platform::is_ordinary_name(name) ||
      !name.starts_with(registration_directory_prefix)) {
    // The rejected name may hold bytes that are not valid UTF-8, so the error gets a converted
    // form of it.
    return std::unexpected(
        LibraryError(std::string(codes::registration_recovery_invalid), "登録復旧情報の作業ディレクトリが不正です。")
            .at_path_text(platform::lossy_utf8(name)));
  }
  return {};
}

}  // namespace library
