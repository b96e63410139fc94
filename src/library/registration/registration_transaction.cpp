/*
 * Carries one change of the library from its inputs to a validated result, with a journal on disk
 * as the record of how far it got. Preparation stages the new and the previous bytes in a working
 * directory and writes the journal last; completion publishes them, the catalog after the files it
 * describes, then validates the library and finishes or rolls back. The directories object carries
 * open handles and recorded names from step to step, and the journal carries the digests that
 * staged files must match when published. Preparation must succeed before completion runs, because
 * publishing relies on both.
 */
#include "library/registration/registration_transaction.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <utility>

#include "library/registration/catalog_bytes.h"
#include "library/errors.h"
#include "library/media/media_probe.h"
#include "library/registration/preflight.h"
#include "library/public_path.h"
#include "library/registration/registration_files.h"
#include "library/root.h"
#include "library/validation/validation.h"
#include "library/registration/write_destination.h"
#include "platform/sha256.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;
using platform::SysError;
using platform::UniqueFd;

namespace {

// The process id and the number follow the prefix, joined by a hyphen: process 4321 with number 0
// gives a name ending in "4321-0". Clean-up of leftover temporaries matches on that process id, so
// the format cannot change alone.
std::string working_directory_name_for(std::uint64_t number) {
  std::string name(registration_directory_prefix);
  name.append(std::to_string(::getpid())).append("-").append(std::to_string(number));
  return name;
}

// Steps 1 to 5 of the preparation: the working directory made, examined, held and made durable.
std::expected<void, LibraryError> make_working_directory(const fs::path& root, RegistrationDirectories& directories) {
  platform::FileOps& ops = directories.ops();
  const int root_fd = directories.root.get();
  std::string name;
  // A process that stopped before its journal existed leaves its working directory, and a later
  // process may get the same id: a taken name moves on to the next number.
  for (int attempt = 1;; ++attempt) {
    name = working_directory_name_for(next_registration_temp_number());
    // mkdirat fails with EEXIST on a taken name, even a symbolic link, so success proves that this
    // call made the directory. Mode 0700 keeps other users out of the staged bytes.
    auto made = ops.mkdirat(root_fd, name, 0700);
    if (made) break;
    // Only a taken name is worth another try; any other error ends the loop at once. Counting from
    // 1 allows at most registration_name_tries calls, and the last EEXIST is reported like other
    // errors.
    if (made.error().code != EEXIST || attempt == registration_name_tries) {
      return std::unexpected(cause_at(codes::registration_write_failed, "登録用作業ディレクトリを安全に作成できません",
                                      made.error(), root / name));
    }
  }
  directories.working_directory_name = name;
  const fs::path path = root / name;
  // Later clean-up removes the directory only with a held handle or a recorded identity as proof.
  // Neither exists if this call fails, so the still empty directory is removed right here.
  auto identity = directory_identity_at(ops, root_fd, name, path);
  if (!identity) {
    (void)ops.unlinkat(root_fd, name, AT_REMOVEDIR);
    (void)ops.fsync(root_fd);
    return std::unexpected(std::move(identity.error()));
  }
  // Recorded before the open below, so that a failed open still leaves clean-up with proof of
  // which directory is ours.
  directories.working_directory_identity = *identity;
  auto opened = ops.openat(root_fd, name, platform::directory_flags);
  if (!opened)
    return std::unexpected(cause_at(codes::registration_capability_open_failed,
                                    "登録用作業ディレクトリを安全に開けません", opened.error(), path));
  directories.working_directory = std::move(*opened);
  // Flushing the root makes the new directory entry durable. It has to come before the journal is
  // written, since a journal that survives a crash must not name a directory that did not.
  if (auto flushed = ops.fsync(root_fd); !flushed) {
    return std::unexpected(
        cause_at(codes::registration_write_failed, "ライブラリルートを同期できません", flushed.error(), root));
  }
  ops.point("transaction-directory-created");
  return {};
}

// Digests gathered while staging, moved into the journal afterwards. The sidecar's before-digest
// stays empty for a new asset, which has no earlier sidecar to restore.
struct Staged {
  std::optional<std::string> sidecar_before_hash;
  std::string sidecar_after_hash;
  std::string catalog_before_hash;
  std::string catalog_after_hash;
};

// Steps 6 to 13: every byte the transaction will publish or restore, in the working directory.
// The plan's media is taken from it and closed here.
std::expected<Staged, LibraryError> stage_artifacts(const fs::path& root, RegistrationDirectories& directories,
                                                    TransactionPlan& plan) {
  const TransactionKind kind = plan.kind;
  // A plain move would leave the plan's optional engaged with an emptied handle. The exchange
  // resets it and makes this function the owner, so the source is closed on each early return too.
  std::optional<UniqueFd> media = std::exchange(plan.media, std::nullopt);
  platform::FileOps& ops = directories.ops();
  // Resolves the type directory and the file names that the steps below use. For a new asset the
  // type directory may still be missing; it is then made during publishing, not here.
  if (auto opened = directories.open_asset(kind, plan.asset_path); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  const bool carries_media = kind == TransactionKind::new_asset || kind == TransactionKind::duplicate;
  // An open source must come with a new asset and with no other kind. A new asset without one and
  // a metadata update with one are both refused before anything is staged.
  if (media.has_value() != (kind == TransactionKind::new_asset)) {
    return std::unexpected(registration_error(codes::registration_write_failed,
                                              "素材更新トランザクションのバイナリ指定が不正です。", root));
  }
  // The digests of the two catalogs, the largest staged files, are taken while the files are
  // written; only the journal built afterwards needs them.
  std::future<std::string> catalog_after_hash = sha256_bytes_beside(plan.catalog_bytes);
  const int working = directories.working_directory.get();
  const fs::path working_path = root / *directories.working_directory_name;
  auto stage = [&](std::string_view name, std::string_view bytes) {
    return write_file_exclusive_at(ops, working, name, bytes, working_path / std::string(name));
  };

  if (carries_media) {
    const fs::path staged = working_path / "media.new";
    UniqueFd source;
    // A new asset is copied from the handle the caller opened. A duplicate has no such handle: its
    // already published media is copied instead, so that its content can be checked against the
    // expected digest. That copy is not published again.
    if (media) {
      source = std::move(*media);
    } else {
      auto published = open_regular_file_at(ops, *directories.asset(), directories.file_name,
                                            root / "public" / directories.type_directory_name / directories.file_name,
                                            codes::registration_write_failed);
      if (!published) return std::unexpected(std::move(published.error()));
      source = std::move(*published);
    }
    if (auto copied = copy_open_file_exclusive_at(ops, std::move(source), working, "media.new", staged); !copied) {
      return std::unexpected(std::move(copied.error()));
    }
    // The digest is taken from the staged copy and not from the source, so the bytes checked are
    // the ones that will be published, even if the source changed during the copy.
    auto digest = path_hash_at(ops, working, "media.new", staged);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // The outer result reports a failed read; an empty inner value means that no digest could be
    // given for the staged file. Both must be ruled out before the double dereference below.
    if (!*digest) {
      return std::unexpected(
          registration_error(codes::registration_write_failed, "登録用に保存した素材を再確認できません。", staged));
    }
    // A mismatch means the content is no longer what the preflight saw. Nothing under `public` has
    // been touched yet, so stopping here needs no rollback.
    if (**digest != plan.expected_checksum) {
      return std::unexpected(registration_error(
          codes::registration_checksum_changed,
          "登録用に取り込んだ素材が事前確認時の内容と一致しません。もう一度事前確認してください。", std::nullopt));
    }
  }

  Staged staged;
  // The other kinds replace an existing sidecar, so its present bytes are kept for a rollback.
  if (kind != TransactionKind::new_asset) {
    auto sidecar_dir = directories.sidecar();
    if (!sidecar_dir) return std::unexpected(std::move(sidecar_dir.error()));
    const fs::path sidecar_file = directories.sidecar_parent_path() / directories.sidecar_name;
    auto before = read_file_at(ops, *sidecar_dir, directories.sidecar_name, sidecar_file);
    if (!before) return std::unexpected(std::move(before.error()));
    // Digest and backup come from the same buffer. The version compared below is therefore exactly
    // the one staged as "sidecar.before", with no second read in which the file could differ.
    std::string before_hash = platform::sha256_hex(*before);
    // Without an expected version the current sidecar is accepted whatever it holds. With one, an
    // edit made since the caller loaded the metadata ends the transaction instead of being
    // overwritten.
    if (plan.expected_sidecar_version && before_hash != *plan.expected_sidecar_version) {
      return std::unexpected(registration_error(
          codes::metadata_version_conflict,
          "素材メタデータが編集開始後に更新されました。最新状態を再読み込みして編集し直してください。", sidecar_file));
    }
    if (auto written = stage("sidecar.before", *before); !written) return std::unexpected(std::move(written.error()));
    staged.sidecar_before_hash = std::move(before_hash);
  }
  if (auto written = stage("sidecar.new", plan.sidecar_bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }

  // Read through the held `public` handle, so the backup comes from the directory that was opened,
  // even if the path has since come to name another one.
  auto catalog_before =
      read_file_at(ops, directories.public_directory.get(), "catalog.json", root / "public" / "catalog.json");
  if (!catalog_before) return std::unexpected(std::move(catalog_before.error()));
  std::future<std::string> catalog_before_hash = sha256_bytes_beside(*catalog_before);
  if (auto written = stage("catalog.before", *catalog_before); !written)
    return std::unexpected(std::move(written.error()));
  if (auto written = stage("catalog.new", plan.catalog_bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Makes the names of the staged files durable. The journal written next refers to them, and
  // recovery could not restore or complete anything if they were lost in a crash.
  if (auto flushed = ops.fsync(working); !flushed) {
    return std::unexpected(cause_at(codes::registration_write_failed, "登録用作業ディレクトリを同期できません",
                                    flushed.error(), working_path));
  }
  ops.point("artifacts-staged");
  staged.sidecar_after_hash = platform::sha256_hex(plan.sidecar_bytes);
  // Each get() waits until its digest is ready, so no incomplete value can reach the journal.
  staged.catalog_before_hash = catalog_before_hash.get();
  staged.catalog_after_hash = catalog_after_hash.get();
  return staged;
}

// Moves the journal to the next phase, in memory first and then on disk. If persisting fails, the
// caller's journal already holds the new phase while the file may still hold the previous one.
std::expected<void, LibraryError> advance(const fs::path& root, RegistrationDirectories& directories,
                                          RegistrationJournal& journal, TransactionPhase phase) {
  journal.phase = phase;
  if (auto persisted = persist_transaction_journal(root, directories, journal); !persisted) {
    return std::unexpected(std::move(persisted.error().error));
  }
  return {};
}

// A staged file published under a name that must not exist yet. The bytes go to a temporary file
// beside it first, so a stop mid-copy leaves nothing at the final name; the rename refuses an
// entry that appeared there meanwhile instead of replacing it.
std::expected<void, LibraryError> publish_exclusive(const fs::path& root, RegistrationDirectories& directories,
                                                    std::string_view staged_name, const std::string& expected_hash,
                                                    const std::string& target_name) {
  platform::FileOps& ops = directories.ops();
  auto working = directories.transaction();
  if (!working) return std::unexpected(std::move(working.error()));
  auto type_dir = directories.asset();
  if (!type_dir) return std::unexpected(std::move(type_dir.error()));
  const fs::path staged_path = root / *directories.working_directory_name / std::string(staged_name);
  // The staged file is compared with the digest from the journal as it is opened. One altered
  // since preparation is refused before a temporary file appears in the type directory.
  auto artifact = open_verified_artifact(ops, *working, staged_name, expected_hash, staged_path);
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  const fs::path type_path = root / "public" / directories.type_directory_name;
  // The temporary lies in the target's own directory, because a rename is atomic only within one
  // file system.
  auto temporary = detail::copy_temporary_exclusive_at(ops, std::move(*artifact), *type_dir, target_name, type_path);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  const fs::path target_path = type_path / target_name;
  // RENAME_NOREPLACE makes the kernel check and rename in one step; a separate existence test
  // would leave a gap. On failure the temporary is unlinked so that it does not stay beside the
  // published assets.
  if (auto renamed = ops.renameat2(*type_dir, *temporary, *type_dir, target_name, RENAME_NOREPLACE); !renamed) {
    (void)ops.unlinkat(*type_dir, *temporary, 0);
    return std::unexpected(cause_at(codes::registration_write_failed, "既存ファイルを上書きせず作成できません",
                                    renamed.error(), target_path));
  }
  // The new name must be durable before the caller records the next phase. If this flush fails,
  // the file already stands at its final name while the journal still holds the earlier phase.
  if (auto flushed = ops.fsync(*type_dir); !flushed) {
    return std::unexpected(
        cause_at(codes::registration_write_failed, "保存先ディレクトリを同期できません", flushed.error(), type_path));
  }
  return {};
}

// Publishes media, sidecar and catalog in that order, recording a phase after each of the first
// two. The catalog comes last, so a stop in between leaves it listing the state before the change.
std::expected<void, LibraryError> publish_new_asset(const fs::path& root, RegistrationDirectories& directories,
                                                    RegistrationJournal& journal) {
  // The type directory a new asset needs is made only now that the journal names it: a stop at
  // any earlier point leaves nothing under `public`.
  if (directories.type_directory_created && !directories.type_directory) {
    if (auto made = directories.create_type_directory(); !made) {
      // Preparation wrote this flag as a forecast. After a failed attempt it is copied back from
      // the directories object, so that the rollback which follows works from what the attempt
      // recorded.
      journal.directory_created = directories.type_directory_created;
      return made;
    }
    directories.ops().point("type-directory-created");
  }
  if (auto published = publish_exclusive(root, directories, "media.new", journal.media_hash, directories.file_name);
      !published) {
    return published;
  }
  // Recorded only once the media's name has been flushed. A stop just before this leaves the media
  // in place under a journal still in phase "prepared", so that phase does not prove the media
  // absent.
  if (auto advanced = advance(root, directories, journal, TransactionPhase::media_published); !advanced)
    return advanced;
  directories.ops().point("media-published");
  if (auto published =
          publish_exclusive(root, directories, "sidecar.new", journal.sidecar_after_hash, directories.sidecar_name);
      !published) {
    return published;
  }
  if (auto advanced = advance(root, directories, journal, TransactionPhase::sidecar_published); !advanced) {
    return advanced;
  }
  directories.ops().point("sidecar-published");
  return publish_catalog(root, directories, journal);
}

// For kinds other than a new asset the media stays as it is, and only the sidecar and the catalog
// are replaced. The sidecar step records its own phase, which is why there is no advance() call
// here.
std::expected<void, LibraryError> publish(const fs::path& root, RegistrationDirectories& directories,
                                          RegistrationJournal& journal) {
  if (journal.kind == TransactionKind::new_asset) return publish_new_asset(root, directories, journal);
  if (auto published = publish_duplicate_sidecar(root, directories, journal); !published) return published;
  directories.ops().point("sidecar-published");
  return publish_catalog(root, directories, journal);
}

}  // namespace

std::expected<RegistrationJournal, LibraryError> prepare_transaction(const fs::path& root,
                                                                     RegistrationDirectories& directories,
                                                                     TransactionPlan plan) {
  bool journal_in_place = false;
  // The steps run inside a lambda so that every early return arrives at the single clean-up
  // decision below.
  auto prepared = [&]() -> std::expected<RegistrationJournal, LibraryError> {
    if (auto made = make_working_directory(root, directories); !made) return std::unexpected(std::move(made.error()));
    auto staged = stage_artifacts(root, directories, plan);
    if (!staged) return std::unexpected(std::move(staged.error()));
    RegistrationJournal journal;
    journal.kind = plan.kind;
    journal.phase = TransactionPhase::prepared;
    journal.transaction_directory = *directories.working_directory_name;
    journal.asset_path = std::string(plan.asset_path);
    // May be true before the directory exists: publishing creates it later. Writing the intent
    // first lets recovery recognise a directory made just before a stop.
    journal.directory_created = directories.type_directory_created;
    // Copied, because the plan holds only views and the journal outlives them.
    journal.media_hash = std::string(plan.expected_checksum);
    journal.sidecar_before_hash = std::move(staged->sidecar_before_hash);
    journal.sidecar_after_hash = std::move(staged->sidecar_after_hash);
    journal.catalog_before_hash = std::move(staged->catalog_before_hash);
    journal.catalog_after_hash = std::move(staged->catalog_after_hash);
    if (auto persisted = persist_transaction_journal(root, directories, journal); !persisted) {
      // Persisting can fail after the journal file has been put in place. The flag keeps that case
      // apart from a failure that left no new journal, since the working directory may be removed
      // only in the latter.
      journal_in_place = persisted.error().replaced;
      return std::unexpected(std::move(persisted.error().error));
    }
    directories.ops().point("journal-prepared");
    return journal;
  }();
  // A journal that may already be on disk names the working directory: recovery needs it.
  if (prepared || journal_in_place) return prepared;
  // Preparation makes nothing under `public`: only its working directory goes.
  if (auto cleaned = cleanup_transaction_directory(root, directories); !cleaned) {
    // A failed clean-up replaces the error that ended the preparation, so the caller learns of the
    // leftover directory and not of the first cause.
    return std::unexpected(std::move(cleaned.error()));
  }
  return prepared;
}

std::expected<domain::LibraryHealth, LibraryError> complete_transaction(const fs::path& root,
                                                                        RegistrationDirectories& directories,
                                                                        RegistrationJournal& journal,
                                                                        std::string_view validation_code) {
  // If the rollback fails as well, its error is returned instead of the publish error, because the
  // library may then still be partly changed.
  if (auto published = publish(root, directories, journal); !published) {
    if (auto rolled_back = rollback_transaction(root, directories, journal); !rolled_back) {
      return std::unexpected(std::move(rolled_back.error()));
    }
    return std::unexpected(std::move(published.error()));
  }
  directories.ops().point("catalog-published");
  // Validation looks at the whole library as it stands after publishing, so a clash between the
  // new state and other assets also leads to a rollback.
  domain::LibraryHealth health = validate_canonical_library(root, directories.ops());
  directories.ops().point("library-validated");
  if (!health.ok) {
    if (auto rolled_back = rollback_transaction(root, directories, journal); !rolled_back) {
      return std::unexpected(std::move(rolled_back.error()));
    }
    // An unhealthy result may come without a listed issue. front() on an empty list would be
    // undefined, so a null pointer is passed and the catalog path serves as the fallback.
    return std::unexpected(post_validation_error(
        validation_code, health.errors.empty() ? nullptr : &health.errors.front(), root / "public" / "catalog.json"));
  }
  // From here the change stands: a failure leaves the journal, and recovery finishes it.
  if (auto advanced = advance(root, directories, journal, TransactionPhase::validated); !advanced) {
    return std::unexpected(std::move(advanced.error()));
  }
  directories.ops().point("journal-validated");
  if (auto finished = finish_transaction(root, directories); !finished)
    return std::unexpected(std::move(finished.error()));
  directories.ops().point("transaction-finished");
  return health;
}

std::expected<domain::RegistrationResult, LibraryError> write_new_registration(
    const fs::path& root, std::string_view source_path, const domain::RegistrationPreflight& preflight,
    platform::FileOps& ops, const ValidationReads* reads) {
  const fs::path public_directory = root / "public";
  // Turns the proposed library path into a file path under `public` or refuses it; the path checks
  // and the catalog rebuild below start from this result.
  auto target = safe_asset_target(public_directory, preflight.proposed_path);
  if (!target) return std::unexpected(LibraryError(std::string(codes::unsafe_asset_path), std::string(target.error())));
  const fs::path sidecar = sidecar_path(*target, false);
  if (auto checked = validate_write_destination(root, preflight.proposed_path, true, false, ops); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Both names must be free: for images/a.png also images/a.png.asset.json. The error names the
  // asset's path even if only the sidecar exists. This is an early answer; the exclusive rename
  // during publishing still refuses an entry that appears later.
  for (const fs::path& taken : {*target, sidecar}) {
    auto exists = path_exists_no_follow(taken, ops);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) {
      return std::unexpected(
          registration_error(codes::registration_path_conflict,
                             "保存先が事前確認後に作成されました。ファイル名を変更してやり直してください。", *target));
    }
  }
  auto source = canonical_registration_source(source_path, ops);
  if (!source) return std::unexpected(std::move(source.error()));
  // Opened before the catalog is built and then passed on as a handle, so a later rename or
  // replacement at the source path does not change which file is copied.
  auto media = open_regular_file(ops, *source);
  if (!media) return std::unexpected(std::move(media.error()));
  // The catalog is built with the new record included although its sidecar is not on disk yet;
  // both are published later from staged copies.
  auto catalog = build_catalog_bytes(public_directory, sidecar, preflight.proposed_metadata, reads, ops);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto sidecar_bytes = json_bytes(preflight.proposed_metadata);
  if (!sidecar_bytes) return std::unexpected(std::move(sidecar_bytes.error()));
  auto directories = RegistrationDirectories::open_root(ops, root);
  if (!directories) return std::unexpected(std::move(directories.error()));

  // The plan's text fields are views into `preflight` and into the byte strings above. These live
  // until this function returns, which covers the preparation. The media handle is moved in and
  // cannot be used here afterwards.
  auto journal = prepare_transaction(root, *directories,
                                     {.kind = TransactionKind::new_asset,
                                      .asset_path = preflight.proposed_path,
                                      .media = std::move(*media),
                                      .expected_checksum = preflight.checksum.value,
                                      .sidecar_bytes = *sidecar_bytes,
                                      .catalog_bytes = *catalog});
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto health = complete_transaction(root, *directories, *journal, codes::registration_validation_failed);
  if (!health) return std::unexpected(std::move(health.error()));
  // The count comes from the validation that ran after publishing, so it describes the library
  // with the change in it.
  return domain::RegistrationResult{false, domain::copy_asset_metadata(preflight.proposed_metadata),
                                    health->asset_count};
}

}  // namespace library
