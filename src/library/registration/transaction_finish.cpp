/*
 * Ends a registration transaction on disk: removes its working directory, then its journal, and
 * syncs the library root. finish_transaction drives this through cleanup_transaction_directory,
 * which picks one of two removers depending on whether a handle to the working directory is still
 * held. Both compare the identity of what stands at the name with the identity they expect, and
 * report a conflict rather than delete something else. The removal of a created type directory
 * during a rollback rests on the same comparison. The handles, names and identities are shared
 * through RegistrationDirectories, which the cleanup clears once it has succeeded.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "library/errors.h"
#include "library/registration/registration_files.h"
#include "library/registration/registration_transaction.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;
using platform::SysError;

namespace {

// Removing an entry changes the root directory, so it is the root that is synced: without this a
// crash could bring the removed name back. When this fails the directory is already gone, yet the
// error goes up and finish_transaction leaves the journal in place.
std::expected<void, LibraryError> flush_root_after_removal(RegistrationDirectories& directories, const fs::path& root) {
  if (auto flushed = directories.ops().fsync(directories.root.get()); !flushed) {
    return std::unexpected(cause_at(codes::registration_cleanup_failed,
                                    "登録用作業ディレクトリ削除後のルートを同期できません", flushed.error(), root));
  }
  return {};
}

// The held working directory: still at its name, emptied through the handle, checked once more
// and removed.
std::expected<void, LibraryError> remove_held_working_directory(const fs::path& root,
                                                                RegistrationDirectories& directories,
                                                                const std::string& name, const fs::path& path) {
  platform::FileOps& ops = directories.ops();
  const int root_fd = directories.root.get();
  // The identity comes from the open handle and not from the name, so it still describes the
  // directory this transaction holds even if the name has since been given to something else.
  auto held = ops.fstat(directories.working_directory.get());
  if (!held) {
    return std::unexpected(cause_at(codes::registration_cleanup_failed,
                                    "保持中の登録用作業ディレクトリを確認できません", held.error(), path));
  }
  const platform::FileIdentity identity = platform::identity_of(*held);
  auto named = ops.fstatat(root_fd, name, AT_SYMLINK_NOFOLLOW);
  if (!named) {
    // Unlike in the unheld case, a missing name is a conflict: the directory is still held but no
    // longer where it was, and emptying it through the handle would delete files at an unknown
    // place.
    if (named.error().code == ENOENT) {
      return std::unexpected(
          registration_error(codes::registration_cleanup_conflict,
                             "保持中の登録用作業ディレクトリが元の位置から移動されたため削除しません。", path));
    }
    return std::unexpected(cause_at(codes::registration_cleanup_failed,
                                    "登録用作業ディレクトリの現在位置を確認できません", named.error(), path));
  }
  // AT_SYMLINK_NOFOLLOW makes a symbolic link report itself, so it fails S_ISDIR even when it
  // points to the held directory. The check has to come before the emptying, which cannot be
  // undone.
  if (!S_ISDIR(named->st_mode) || platform::identity_of(*named) != identity) {
    return std::unexpected(registration_error(codes::registration_cleanup_conflict,
                                              "登録用作業ディレクトリが確認後に差し替えられたため削除しません。",
                                              path));
  }
  if (auto emptied = remove_directory_contents_at(ops, directories.working_directory.get(), path); !emptied) {
    return emptied;
  }
  // Emptying takes time and the unlinkat below works by name, so the name is compared once more
  // with the identity taken at the start. A missing name is a conflict here too, with the system
  // error as its cause.
  auto again = ops.fstatat(root_fd, name, AT_SYMLINK_NOFOLLOW);
  if (!again) {
    return std::unexpected(cause_at(codes::registration_cleanup_conflict,
                                    "削除直前に登録用作業ディレクトリを再確認できません", again.error(), path));
  }
  if (!S_ISDIR(again->st_mode) || platform::identity_of(*again) != identity) {
    return std::unexpected(registration_error(codes::registration_cleanup_conflict,
                                              "登録用作業ディレクトリが削除直前に差し替えられたため削除しません。",
                                              path));
  }
  // AT_REMOVEDIR removes only an empty directory, so a file that arrived after the emptying makes
  // this fail instead of being lost.
  if (auto removed = ops.unlinkat(root_fd, name, AT_REMOVEDIR); !removed) {
    return std::unexpected(cause_at(codes::registration_cleanup_failed, "登録用作業ディレクトリを安全に削除できません",
                                    removed.error(), path));
  }
  return flush_root_after_removal(directories, root);
}

// No handle: only an empty directory with the identity this transaction recorded is removed.
std::expected<void, LibraryError> remove_unheld_working_directory(const fs::path& root,
                                                                  RegistrationDirectories& directories,
                                                                  const std::string& name, const fs::path& path) {
  platform::FileOps& ops = directories.ops();
  auto named = ops.fstatat(directories.root.get(), name, AT_SYMLINK_NOFOLLOW);
  if (!named) {
    // Nothing at the name and no handle: there is nothing left to remove, so this is a success and
    // the root is not synced.
    if (named.error().code == ENOENT) return {};
    return std::unexpected(
        cause_at(codes::registration_cleanup_failed, "登録用作業ディレクトリを確認できません", named.error(), path));
  }
  // Something stands at the name but no identity was recorded, so nothing shows that this
  // transaction made it, and it is kept.
  if (!directories.working_directory_identity) {
    return std::unexpected(registration_error(codes::registration_cleanup_conflict,
                                              "登録用作業ディレクトリが確認後に作成されたため削除しません。", path));
  }
  if (!S_ISDIR(named->st_mode) || platform::identity_of(*named) != *directories.working_directory_identity) {
    return std::unexpected(registration_error(codes::registration_cleanup_conflict,
                                              "作成した登録用作業ディレクトリが差し替えられたため削除しません。",
                                              path));
  }
  // The contents are not emptied on this path, since that is done only through a handle. A
  // directory that still holds files therefore fails here and stays as it is.
  if (auto removed = ops.unlinkat(directories.root.get(), name, AT_REMOVEDIR); !removed) {
    return std::unexpected(cause_at(codes::registration_cleanup_failed, "登録用作業ディレクトリを安全に削除できません",
                                    removed.error(), path));
  }
  return flush_root_after_removal(directories, root);
}

}  // namespace

LibraryError registration_error(std::string_view code, std::string message, const std::optional<fs::path>& path) {
  LibraryError error(std::string(code), std::move(message));
  if (path) return std::move(error).at_path(*path);
  return error;
}

// Only the first issue is reported, its message being the cause after the fixed phrase.
// first_issue may be null: the cause then says that the reason could not be determined, and
// fallback_path is the location. An issue without a path of its own also takes fallback_path, in
// display form, while its asset id and field are passed on.
LibraryError post_validation_error(std::string_view code, const domain::ValidationIssue* first_issue,
                                   const fs::path& fallback_path) {
  constexpr std::string_view phrase = "保存後のライブラリ検証に失敗したため、変更を取り消しました";
  if (first_issue == nullptr) {
    return registration_error(code, domain::with_cause(phrase, "原因を特定できませんでした。"), fallback_path);
  }
  LibraryError error(std::string(code), domain::with_cause(phrase, first_issue->message),
                     first_issue->path ? first_issue->path : std::optional(domain::display_path(fallback_path)),
                     first_issue->asset_id, first_issue->field);
  return error;
}

// The journal goes last: if the working directory cannot be removed, the early return keeps the
// journal, so the recovery information outlives the files it describes.
std::expected<void, LibraryError> finish_transaction(const fs::path& root, RegistrationDirectories& directories) {
  if (auto cleaned = cleanup_transaction_directory(root, directories); !cleaned) return cleaned;
  platform::FileOps& ops = directories.ops();
  if (auto removed = ops.unlinkat(directories.root.get(), registration_journal_name, 0); !removed) {
    // A journal that is already gone counts as finished, so a repeated call succeeds; nothing was
    // removed here, so there is nothing to sync.
    if (removed.error().code == ENOENT) return {};
    return std::unexpected(cause_at(codes::registration_cleanup_failed, "登録復旧情報を安全に削除できません",
                                    removed.error(), root / std::string(registration_journal_name)));
  }
  // Without this sync a crash could bring the journal back after success was reported, although
  // its working directory has already been removed.
  if (auto flushed = ops.fsync(directories.root.get()); !flushed) {
    return std::unexpected(cause_at(codes::registration_cleanup_failed,
                                    "登録復旧情報の削除後にライブラリルートを同期できません", flushed.error(), root));
  }
  return {};
}

// Without a name there is no working directory to remove, or an earlier call has removed it; both
// succeed. On failure the handle, name and identity stay set, so another call tries again.
std::expected<void, LibraryError> cleanup_transaction_directory(const fs::path& root,
                                                                RegistrationDirectories& directories) {
  if (!directories.working_directory_name) return {};
  const std::string name = *directories.working_directory_name;
  const fs::path path = root / name;
  auto removed = directories.working_directory ? remove_held_working_directory(root, directories, name, path)
                                               : remove_unheld_working_directory(root, directories, name, path);
  if (!removed) return removed;
  // Gone: a second finish must not find a stranger under the same name and call it ours.
  directories.working_directory.reset();
  directories.working_directory_name.reset();
  directories.working_directory_identity.reset();
  return {};
}

// Undoes the making of a type directory. restore_files calls it after the sidecar and media are
// out, since only an empty directory can be removed. Several paths return success while a
// directory stays at the name, so success does not prove that it is gone.
std::expected<void, LibraryError> remove_created_asset_directory(const fs::path& root,
                                                                 RegistrationDirectories& directories) {
  if (directories.type_directory_name.empty()) return {};
  platform::FileOps& ops = directories.ops();
  const fs::path public_path = root / "public";
  const fs::path path = public_path / directories.type_directory_name;
  const int public_fd = directories.public_directory.get();
  auto named = ops.fstatat(public_fd, directories.type_directory_name, AT_SYMLINK_NOFOLLOW);
  if (!named) {
    if (named.error().code == ENOENT) return {};
    return std::unexpected(cause_at(codes::registration_rollback_failed,
                                    "素材タイプディレクトリの現在位置を確認できません", named.error(), path));
  }
  // A held handle wins over the recorded identity, which serves only when no handle is held. With
  // neither, the directory at the name cannot be told from someone else's, and a conflict is
  // reported.
  std::optional<platform::FileIdentity> reference = directories.created_type_directory_identity;
  if (directories.type_directory) {
    auto held = ops.fstat(directories.type_directory.get());
    if (!held) {
      return std::unexpected(cause_at(codes::registration_rollback_failed,
                                      "保持中の素材タイプディレクトリを確認できません", held.error(), path));
    }
    reference = platform::identity_of(*held);
  }
  if (!reference) {
    return std::unexpected(registration_error(codes::registration_cleanup_conflict,
                                              "作成した素材タイプディレクトリの同一性を確認できないため削除しません。",
                                              path));
  }
  // Anything else at the name (a file, another directory) is not ours and stays.
  if (!S_ISDIR(named->st_mode) || platform::identity_of(*named) != *reference) return {};
  if (auto removed = ops.unlinkat(public_fd, directories.type_directory_name, AT_REMOVEDIR); !removed) {
    const int code = removed.error().code;
    // Another asset moved in meanwhile, or someone removed it first: it stays, or is gone already.
    if (code == ENOTEMPTY || code == EEXIST || code == ENOENT) return {};
    return std::unexpected(cause_at(codes::registration_rollback_failed,
                                    "作成した素材タイプディレクトリを安全に削除できません", removed.error(), path));
  }
  // The handle now refers to a removed directory, so it is dropped even if the sync below fails.
  // From here on type_directory_unmade treats a new asset's directory as not made, and its media
  // and sidecar read as absent.
  directories.type_directory.reset();
  if (auto flushed = ops.fsync(public_fd); !flushed) {
    return std::unexpected(cause_at(codes::registration_rollback_failed, "public ディレクトリを同期できません",
                                    flushed.error(), public_path));
  }
  return {};
}

}  // namespace library
