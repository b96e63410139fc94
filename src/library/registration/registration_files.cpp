/*
 * Creates, copies, reads, hashes, replaces and removes the files of a registration, mostly by a
 * name relative to a directory handle, with the accompanying path used for errors. New files share
 * one course: exclusive creation, filling, flush of the file, flush of the directory, close, and
 * an unlink if a step fails. A replacement first builds such a file under a numbered temporary
 * name beside the target and then renames it over the target. Reads go through a handle whose type
 * is checked after the open. The error code tells writing, recovery, rollback and clean-up
 * failures apart.
 */
#include "library/registration/registration_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "library/errors.h"
#include "platform/sha256.h"

namespace library {

namespace fs = std::filesystem;
using domain::LibraryError;
using platform::FileOps;
using platform::SysError;
using platform::UniqueFd;

namespace {

// A file reached by name is opened without blocking: a FIFO swapped in for a staged file must
// not hang the transaction before fstat can refuse it.
constexpr int read_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Requested at creation, where the umask can only take bits away. A rename keeps the mode, so a
// file that replaces a target brings this one along.
constexpr mode_t file_mode = 0600;

// The directory that holds `path`, for the errors of its flush.
fs::path parent_of(const fs::path& path) { return path.parent_path(); }

// The type is read from the open handle, not from the name, so the file checked is the file
// returned even if the name is swapped in between. A directory or a FIFO can be opened with these
// flags and is refused here. The handle closes by itself on each error return.
std::expected<UniqueFd, LibraryError> opened_regular(FileOps& ops, platform::SysResult<UniqueFd> opened,
                                                     std::string_view code, std::string_view open_phrase,
                                                     const fs::path& path) {
  if (!opened) return std::unexpected(cause_at(code, open_phrase, opened.error(), path));
  auto info = ops.fstat(opened->get());
  if (!info) return std::unexpected(cause_at(code, "ファイル種別を確認できません", info.error(), path));
  if (!S_ISREG(info->st_mode)) return std::unexpected(error_at(code, "安全な通常ファイルではありません。", path));
  return std::move(*opened);
}

// Reading and hashing advance the offset of the open file, so a handle that was read before must
// return to 0 or the next reader would see only the rest, or nothing.
std::expected<void, LibraryError> rewind(FileOps& ops, int fd, std::string_view code, std::string_view phrase,
                                         const fs::path& path) {
  auto moved = ops.lseek(fd, 0, SEEK_SET);
  if (!moved) return std::unexpected(cause_at(code, phrase, moved.error(), path));
  return {};
}

std::expected<UniqueFd, LibraryError> create_exclusive(FileOps& ops, int dir, std::string_view name,
                                                       const fs::path& path) {
  // A failure here returns before complete_exclusive is reached, so its unlink cannot hit a file
  // that already stood at the name.
  auto created = ops.openat(dir, name, platform::exclusive_create_flags, file_mode);
  if (!created) {
    return std::unexpected(
        cause_at(codes::registration_write_failed, "既存ファイルを上書きせず作成できません", created.error(), path));
  }
  return std::move(*created);
}

// The name travels with the handle because the caller needs it for the later rename or unlink, and
// it is known only once a creation has succeeded.
struct NumberedFile {
  UniqueFd fd;
  std::string name;
};

// A temporary file beside `target`, numbered by the counter. A taken name (left by a run that
// had the same process id, or a planted link) moves on to the next number instead of failing.
std::expected<NumberedFile, LibraryError> create_numbered(FileOps& ops, int dir, std::string_view target,
                                                          const fs::path& directory_path) {
  // Each turn draws a fresh number, so a taken name is not tried again. Errors other than EEXIST
  // end the loop at once, since another number would not cure a full disk or a missing permission.
  // With a limit of 3 and numbers 7, 8 and 9 all taken, the third failure is returned and names
  // the path with 9.
  for (int attempt = 1;; ++attempt) {
    std::string name = registration_temporary_name(target, next_registration_temp_number());
    auto created = ops.openat(dir, name, platform::exclusive_create_flags, file_mode);
    if (created) return NumberedFile{std::move(*created), std::move(name)};
    if (created.error().code != EEXIST || attempt == registration_name_tries) {
      return std::unexpected(cause_at(codes::registration_write_failed, "既存ファイルを上書きせず作成できません",
                                      created.error(), directory_path / name));
    }
  }
}

// Copies from the source's present offset to its end, so the caller rewinds first. A read may
// return fewer bytes than the buffer holds; only 0 means the end, and only the bytes just read are
// written. Errors of either side carry the path of the target.
std::expected<void, LibraryError> copy_contents(FileOps& ops, int source, int target, const fs::path& path) {
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    auto got = ops.read(source, buffer);
    if (!got)
      return std::unexpected(
          cause_at(codes::registration_write_failed, "ファイル内容を保存できません", got.error(), path));
    if (*got == 0) return {};
    if (auto written = platform::write_all(ops, target, std::string_view(buffer.data(), *got)); !written) {
      return std::unexpected(
          cause_at(codes::registration_write_failed, "ファイル内容を保存できません", written.error(), path));
    }
  }
}

// The rest of an exclusive write once the file exists: its contents, the file's flush, the
// directory's flush, the close. On any failure the file is closed and unlinked again.
template <class Fill>
std::expected<void, LibraryError> complete_exclusive(FileOps& ops, UniqueFd fd, int dir, std::string_view name,
                                                     const fs::path& path, Fill fill) {
  // The order matters: the file's contents reach the disk before the directory entry that names
  // it, and the close comes last because some file systems report a failed write only there.
  // Success therefore means that all four steps passed.
  auto done = [&]() -> std::expected<void, LibraryError> {
    if (auto filled = fill(fd.get()); !filled) return filled;
    if (auto flushed = ops.fsync(fd.get()); !flushed) {
      return std::unexpected(
          cause_at(codes::registration_write_failed, "保存ファイルを同期できません", flushed.error(), path));
    }
    if (auto flushed = ops.fsync(dir); !flushed) {
      return std::unexpected(cause_at(codes::registration_write_failed, "保存先ディレクトリを同期できません",
                                      flushed.error(), parent_of(path)));
    }
    if (auto closed = ops.close(std::move(fd)); !closed) {
      return std::unexpected(
          cause_at(codes::registration_write_failed, "ファイル内容を保存できません", closed.error(), path));
    }
    return {};
  }();
  if (!done) {
    // The close in the lambda may already have taken the handle, so it is closed here only if
    // still held. The results are ignored to keep the first error, the one that explains the
    // failure.
    if (fd) (void)ops.close(std::move(fd));
    (void)ops.unlinkat(dir, name, 0);
  }
  return done;
}

// The returned filler keeps a view of the bytes and a reference to the path, so both must outlive
// the call to complete_exclusive. It is passed straight to that call and not stored.
auto write_bytes(FileOps& ops, std::string_view bytes, const fs::path& path) {
  return [&ops, bytes, &path](int fd) -> std::expected<void, LibraryError> {
    if (auto written = platform::write_all(ops, fd, bytes); !written) {
      return std::unexpected(
          cause_at(codes::registration_write_failed, "ファイル内容を保存できません", written.error(), path));
    }
    return {};
  };
}

// Rewinds before copying because the source may have been read already, as an artifact is when its
// hash is checked. It borrows the descriptor; the caller keeps the source open until the copy has
// ended and closes it afterwards.
auto copy_from(FileOps& ops, int source, const fs::path& path) {
  return [&ops, source, &path](int fd) -> std::expected<void, LibraryError> {
    if (auto moved = rewind(ops, source, codes::registration_write_failed, "コピー元を読み直せません", path); !moved) {
      return moved;
    }
    return copy_contents(ops, source, fd, path);
  };
}

}  // namespace

namespace {

// For target "logo.png", process 4321 and number 7 the result is
// ".logo.png.registration-4321-7.tmp". The sweep of abandoned leftovers recognises the journal's
// temporary files by this form, so a change here must be made there too.
std::string temporary_name(std::string_view target, std::string_view pid, std::string_view number) {
  std::string name = ".";
  name.append(target).append(".registration-").append(pid).append("-").append(number).append(".tmp");
  return name;
}

}  // namespace

std::string registration_temporary_name(std::string_view target, std::uint64_t number) {
  return temporary_name(target, std::to_string(::getpid()), std::to_string(number));
}

// Builds the name with the largest values instead of adding up lengths, so it follows any change
// of the form. With a 32-bit pid_t the process id takes 10 digits and the number 20, which makes
// 50 characters beyond the target: 58 for "logo.png".
std::size_t longest_registration_temporary_name(std::string_view target) {
  return temporary_name(target, std::to_string(std::numeric_limits<pid_t>::max()),
                        std::to_string(std::numeric_limits<std::uint64_t>::max()))
      .size();
}

// The one open here that takes a whole path instead of a handle and a name. O_NOFOLLOW guards only
// the last component, so links in the directories above it are still followed.
std::expected<UniqueFd, LibraryError> open_regular_file(FileOps& ops, const fs::path& path) {
  return opened_regular(ops, ops.open(path.native(), read_flags), codes::registration_write_failed,
                        "通常ファイルを追跡せず開けません", path);
}

// The caller chooses the code, so the same open can count as invalid recovery data in one place
// and as another failure elsewhere.
std::expected<UniqueFd, LibraryError> open_regular_file_at(FileOps& ops, int dir, std::string_view name,
                                                           const fs::path& path, std::string_view code) {
  return opened_regular(ops, ops.openat(dir, name, read_flags), code, "ファイルを追跡せず安全に開けません", path);
}

// Reads to the end with no bound on the size; the overload with a limit is for files whose length
// must not decide how much memory is used.
std::expected<std::string, LibraryError> read_file_at(FileOps& ops, int dir, std::string_view name,
                                                      const fs::path& path) {
  auto fd = open_regular_file_at(ops, dir, name, path, codes::registration_recovery_invalid);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto bytes = platform::read_to_end(ops, fd->get());
  if (!bytes)
    return std::unexpected(
        cause_at(codes::registration_recovery_invalid, "ファイル内容を読み込めません", bytes.error(), path));
  return std::move(*bytes);
}

std::expected<std::string, LibraryError> read_file_at(FileOps& ops, int dir, std::string_view name,
                                                      const fs::path& path, std::uint64_t limit) {
  constexpr std::string_view unreadable = "ファイル内容を読み込めません";
  const auto too_large = [&](std::string_view call) {
    return cause_at(codes::registration_recovery_invalid, unreadable, SysError{call, EFBIG}, path);
  };
  auto fd = open_regular_file_at(ops, dir, name, path, codes::registration_recovery_invalid);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto info = ops.fstat(fd->get());
  if (!info)
    return std::unexpected(
        cause_at(codes::registration_recovery_invalid, "ファイル種別を確認できません", info.error(), path));
  // Refuses a file that is too large before reading any of it. A size equal to the limit passes.
  // EFBIG is supplied here, so the refusal reads like an ordinary system error.
  if (static_cast<std::uint64_t>(info->st_size) > limit) return std::unexpected(too_large("fstat"));
  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    auto got = ops.read(fd->get(), buffer);
    if (!got) return std::unexpected(cause_at(codes::registration_recovery_invalid, unreadable, got.error(), path));
    if (*got == 0) return bytes;
    // The file may grow after fstat, so the bytes are counted as well. The text never exceeds the
    // limit, so the subtraction cannot wrap. With a limit of 100000 and 65536 bytes read, 34464
    // remain, and a next read of 40000 fails before it is appended.
    if (*got > limit - bytes.size()) return std::unexpected(too_large("read"));
    bytes.append(buffer.data(), *got);
  }
}

// Separates three answers: an empty optional when nothing has the name, the hex digest for a
// regular file, and an error for the rest. A caller must not take an error for absence, since a
// symbolic link or a directory at the name is a conflict, not a missing file.
std::expected<std::optional<std::string>, LibraryError> path_hash_at(FileOps& ops, int dir, std::string_view name,
                                                                     const fs::path& path) {
  auto fd = ops.openat(dir, name, read_flags);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<std::string>();
    return std::unexpected(
        cause_at(codes::registration_recovery_conflict, "復旧対象を追跡せず安全に開けません", fd.error(), path));
  }
  auto info = ops.fstat(fd->get());
  if (!info)
    return std::unexpected(
        cause_at(codes::registration_recovery_invalid, "復旧対象の種類を確認できません", info.error(), path));
  if (!S_ISREG(info->st_mode)) {
    return std::unexpected(
        error_at(codes::registration_recovery_conflict, "復旧対象が安全な通常ファイルではありません。", path));
  }
  auto digest = platform::sha256_of_fd(ops, fd->get());
  if (!digest)
    return std::unexpected(
        cause_at(codes::registration_recovery_invalid, "復旧対象の内容を確認できません", digest.error(), path));
  return std::optional<std::string>(std::move(digest->hex));
}

// Returns the very handle whose contents were hashed, so the caller copies from that file even if
// its name is given to another one afterwards. Opening by name again after the check would lose
// this.
std::expected<UniqueFd, LibraryError> open_verified_artifact(FileOps& ops, int dir, std::string_view name,
                                                             std::string_view expected_sha256, const fs::path& path) {
  auto fd = open_regular_file_at(ops, dir, name, path, codes::registration_recovery_invalid);
  if (!fd) return std::unexpected(std::move(fd.error()));
  constexpr std::string_view unreadable = "登録用ファイルの内容を確認できません";
  if (auto moved = rewind(ops, fd->get(), codes::registration_recovery_invalid, unreadable, path); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  auto digest = platform::sha256_of_fd(ops, fd->get());
  if (!digest) return std::unexpected(cause_at(codes::registration_recovery_invalid, unreadable, digest.error(), path));
  // Hashing left the offset at the end; without this the receiver of the handle would read
  // nothing.
  if (auto moved = rewind(ops, fd->get(), codes::registration_recovery_invalid, unreadable, path); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  if (digest->hex != expected_sha256) {
    return std::unexpected(error_at("registration_staged_artifact_changed",
                                    "登録用ファイルが準備後に変更されたため処理を中止します。", path));
  }
  return std::move(*fd);
}

// Looks at the name itself without following a link, so a link planted where the directory was
// made is refused and its target's identity is never recorded.
std::expected<platform::FileIdentity, LibraryError> directory_identity_at(FileOps& ops, int dir, std::string_view name,
                                                                          const fs::path& path) {
  constexpr std::string_view code = codes::registration_capability_open_failed;
  auto info = ops.fstatat(dir, name, AT_SYMLINK_NOFOLLOW);
  if (!info) return std::unexpected(cause_at(code, "作成したディレクトリを確認できません", info.error(), path));
  if (!S_ISDIR(info->st_mode))
    return std::unexpected(error_at(code, "作成したパスがディレクトリではありません。", path));
  return platform::identity_of(*info);
}

// A file already at the name is left as it is and makes the call fail. After success the contents
// and the directory entry have both been flushed; after a failed write or flush the new name is
// unlinked again.
std::expected<void, LibraryError> write_file_exclusive_at(FileOps& ops, int dir, std::string_view name,
                                                          std::string_view bytes, const fs::path& path) {
  auto fd = create_exclusive(ops, dir, name, path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return complete_exclusive(ops, std::move(*fd), dir, name, path, write_bytes(ops, bytes, path));
}

// Takes ownership of the source, which is closed whether the copy succeeds or not. Its close
// result is ignored: the source was only read, so the outcome rests on the copy.
std::expected<void, LibraryError> copy_open_file_exclusive_at(FileOps& ops, UniqueFd source, int dir,
                                                              std::string_view name, const fs::path& path) {
  auto fd = create_exclusive(ops, dir, name, path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto copied = complete_exclusive(ops, std::move(*fd), dir, name, path, copy_from(ops, source.get(), path));
  (void)ops.close(std::move(source));
  return copied;
}

// The temporary file stands in the same directory, which keeps the rename within one file system
// and lets it replace the target in one step. Its contents were flushed before the rename, so a
// crash leaves the old file or the complete new one at the name, not a partial one.
std::expected<void, LibraryError> atomic_replace_from_open_artifact_at(FileOps& ops, UniqueFd artifact, int dir,
                                                                       std::string_view name,
                                                                       const fs::path& directory_path) {
  auto temporary = detail::copy_temporary_exclusive_at(ops, std::move(artifact), dir, name, directory_path);
  if (!temporary) return std::unexpected(std::move(temporary.error()));

  const fs::path target_path = directory_path / std::string(name);
  auto replaced = [&]() -> std::expected<void, LibraryError> {
    if (auto renamed = ops.renameat(dir, *temporary, dir, name); !renamed) {
      return std::unexpected(cause_at(codes::registration_write_failed,
                                      "保持中の保存先内でファイルを原子的に置き換えられません", renamed.error(),
                                      target_path));
    }
    // Failure here comes after the rename: the new contents already stand at the target although
    // the call reports an error, so a caller must not conclude that the old file is still there.
    return sync_file_at(ops, dir, name, target_path);
  }();
  // After a successful rename the temporary name is gone and this unlink finds nothing.
  if (!replaced) (void)ops.unlinkat(dir, *temporary, 0);
  return replaced;
}

// Opens the file again by name, since the handle that wrote it is closed by now. The directory is
// flushed as well, because the rename changed its entry and flushing the file alone would not
// secure that.
std::expected<void, LibraryError> sync_file_at(FileOps& ops, int dir, std::string_view name, const fs::path& path) {
  auto fd = ops.openat(dir, name, read_flags);
  if (!fd)
    return std::unexpected(
        cause_at(codes::registration_write_failed, "保存ファイルを安全に再確認できません", fd.error(), path));
  if (auto flushed = ops.fsync(fd->get()); !flushed) {
    return std::unexpected(
        cause_at(codes::registration_write_failed, "保存ファイルを同期できません", flushed.error(), path));
  }
  if (auto flushed = ops.fsync(dir); !flushed) {
    return std::unexpected(cause_at(codes::registration_write_failed, "保存先ディレクトリを同期できません",
                                    flushed.error(), parent_of(path)));
  }
  return {};
}

std::expected<void, LibraryError> remove_file_at(FileOps& ops, int dir, std::string_view name, const fs::path& path) {
  constexpr std::string_view code = codes::registration_rollback_failed;
  if (auto removed = ops.unlinkat(dir, name, 0); !removed) {
    // A missing file counts as removed, so a rollback that was interrupted and runs again does not
    // stop at what it had already undone.
    if (removed.error().code == ENOENT) return {};
    return std::unexpected(cause_at(code, "登録ファイルを安全に取り消せません", removed.error(), path));
  }
  // Until the directory is flushed, a crash could bring the removed name back, so a failed flush
  // is reported even though the file is gone.
  if (auto flushed = ops.fsync(dir); !flushed) {
    return std::unexpected(
        cause_at(code, "取り消し後の保存先ディレクトリを同期できません", flushed.error(), parent_of(path)));
  }
  return {};
}

// Empties the directory but leaves the directory itself to the caller. With "a.txt" and "sub/b"
// inside, "a.txt" is unlinked, "sub" is entered, "b" is unlinked, "sub" is flushed, compared and
// removed, and last the top is flushed. The first failure ends the walk, and what was deleted
// before it stays deleted.
std::expected<void, LibraryError> remove_directory_contents_at(FileOps& ops, int dir, const fs::path& directory_path) {
  // One directory being emptied: its entries, as listed when it was entered, and the next one.
  struct Level {
    UniqueFd held;  // the subdirectory's own handle; empty for `dir`, which the caller holds
    // Borrowed from `held`, or from the caller for the top level; it must not be closed through
    // this field.
    int fd;
    fs::path path;
    std::string name;  // in the level above
    std::vector<platform::DirectoryEntry> entries;
    std::size_t next = 0;
  };
  const auto listed = [&](int fd,
                          const fs::path& path) -> std::expected<std::vector<platform::DirectoryEntry>, LibraryError> {
    auto entries = ops.list(fd);
    if (entries) return std::move(*entries);
    // The name of the failed call decides the wording: fdopendir means the listing could not be
    // started, anything else that an entry could not be read.
    const std::string_view phrase = entries.error().call == "fdopendir"
                                        ? "登録用作業ディレクトリの内容を読み取れません"
                                        : "登録用作業ディレクトリの項目を読み取れません";
    return std::unexpected(cause_at(codes::registration_cleanup_failed, phrase, entries.error(), path));
  };
  // Depth first without recursion: a tree of any depth costs memory on the heap, not the stack.
  std::vector<Level> levels;
  auto top = listed(dir, directory_path);
  if (!top) return std::unexpected(std::move(top.error()));
  levels.push_back(Level{UniqueFd(), dir, directory_path, std::string(), std::move(*top)});
  while (!levels.empty()) {
    // This reference dies with the next push_back or pop_back, so what is needed beyond that point
    // is copied or moved out first.
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      // Flushed once its entries are gone and before its own name is removed, so the deletions
      // inside reach the disk first.
      if (auto flushed = ops.fsync(level.fd); !flushed) {
        return std::unexpected(cause_at(codes::registration_cleanup_failed,
                                        "登録用作業ディレクトリの内容削除後に同期できません", flushed.error(),
                                        level.path));
      }
      if (levels.size() == 1) return {};
      // Moving the level out keeps its handle open past the pop. While it is open the inode cannot
      // be reused, so equal identities below really mean the same directory.
      const Level done = std::move(levels.back());
      levels.pop_back();
      const int parent = levels.back().fd;
      auto held = ops.fstat(done.fd);
      if (!held) {
        return std::unexpected(cause_at(codes::registration_cleanup_failed,
                                        "保持中の登録用作業サブディレクトリを確認できません", held.error(), done.path));
      }
      auto named = ops.fstatat(parent, done.name, AT_SYMLINK_NOFOLLOW);
      if (!named) {
        return std::unexpected(cause_at(codes::registration_cleanup_conflict,
                                        "削除前の登録用作業サブディレクトリを確認できません", named.error(),
                                        done.path));
      }
      // Between entering the directory and leaving it, another one may have been put at its name.
      // That one was not emptied here and is not this walk's to remove, so the clean-up stops with
      // a conflict.
      if (platform::identity_of(*held) != platform::identity_of(*named)) {
        return std::unexpected(error_at(codes::registration_cleanup_conflict,
                                        "登録用作業サブディレクトリが差し替えられたため削除しません。", done.path));
      }
      // Works only on an empty directory: an entry added after the listing makes it fail, and that
      // entry is kept.
      if (auto removed = ops.unlinkat(parent, done.name, AT_REMOVEDIR); !removed) {
        return std::unexpected(cause_at(codes::registration_cleanup_failed,
                                        "登録用作業サブディレクトリを削除できません", removed.error(), done.path));
      }
      continue;
    }
    // The index moves on before the entry is handled, so the walk resumes at the next entry when
    // it returns from a subdirectory.
    const std::string name = level.entries[level.next++].name;
    const int fd = level.fd;
    const fs::path entry_path = level.path / name;
    auto info = ops.fstatat(fd, name, AT_SYMLINK_NOFOLLOW);
    if (!info)
      return std::unexpected(
          cause_at(codes::registration_cleanup_failed, "登録用作業項目を確認できません", info.error(), entry_path));
    // A symbolic link is not followed by the check above, so it lands here and the link is
    // unlinked while its target stays untouched, even if that is a directory.
    if (!S_ISDIR(info->st_mode)) {
      if (auto removed = ops.unlinkat(fd, name, 0); !removed) {
        return std::unexpected(cause_at(codes::registration_cleanup_failed, "登録用作業ファイルを削除できません",
                                        removed.error(), entry_path));
      }
      continue;
    }
    auto sub = ops.openat(fd, name, platform::directory_flags);
    if (!sub) {
      return std::unexpected(cause_at(codes::registration_cleanup_failed,
                                      "登録用作業サブディレクトリを安全に開けません", sub.error(), entry_path));
    }
    auto entries = listed(sub->get(), entry_path);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // Taken before the push because the handle is moved into the new level, after which `sub` no
    // longer holds the descriptor.
    const int sub_fd = sub->get();
    levels.push_back(Level{std::move(*sub), sub_fd, entry_path, name, std::move(*entries)});
  }
  return {};
}

namespace detail {

// Returns the name of a complete, flushed file beside the target. From then on it belongs to the
// caller, who must rename or unlink it; on failure nothing is left to clean up unless the unlink
// itself failed.
std::expected<std::string, LibraryError> write_temporary_exclusive_at(FileOps& ops, int dir, std::string_view target,
                                                                      std::string_view bytes,
                                                                      const fs::path& directory_path) {
  auto temporary = create_numbered(ops, dir, target, directory_path);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  const fs::path temporary_path = directory_path / temporary->name;
  auto written = complete_exclusive(ops, std::move(temporary->fd), dir, temporary->name, temporary_path,
                                    write_bytes(ops, bytes, temporary_path));
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(temporary->name);
}

// Does the same with an open file as the source, and consumes that handle on both the failing and
// the successful course. The source is read from its start, wherever its offset stood.
std::expected<std::string, LibraryError> copy_temporary_exclusive_at(FileOps& ops, UniqueFd source, int dir,
                                                                     std::string_view target,
                                                                     const fs::path& directory_path) {
  auto temporary = create_numbered(ops, dir, target, directory_path);
  if (!temporary) {
    (void)ops.close(std::move(source));
    return std::unexpected(std::move(temporary.error()));
  }
  const fs::path temporary_path = directory_path / temporary->name;
  auto copied = complete_exclusive(ops, std::move(temporary->fd), dir, temporary->name, temporary_path,
                                   copy_from(ops, source.get(), temporary_path));
  (void)ops.close(std::move(source));
  if (!copied) return std::unexpected(std::move(copied.error()));
  return std::move(temporary->name);
}

}  // namespace detail

}  // namespace library
