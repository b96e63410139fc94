#pragma once
// The registration lock of a library root, serialising every operation that reads the library as
// a whole or changes it, across processes and between threads of one process alike (each call
// opens its files anew, and a flock belongs to the open file). Taken exclusively by loading,
// validation, update and registration, shared by the registration preflight, not at all by search
// and account loading.
//
// It is two whole-file locks of the same mode. The first is the lock file in the temporary
// directory, which other programs of the repository take too; a name there that another user owns
// is not ours and is left alone (in a shared temporary directory a stranger can take the name
// first), and then the root's lock protects alone. The second is taken on the canonical root
// directory itself: every process of ours that opens the root meets it, whatever its TMPDIR or
// XDG_RUNTIME_DIR say.
//
// The lock file comes first so that an exclusive operation waiting behind another program's
// shared hold of it holds nothing of ours meanwhile: our own shared operations (the preflight)
// still run beside that reader instead of queueing behind the waiting writer.

#include <expected>
#include <filesystem>

#include "domain/library_error.h"
#include "platform/file_ops.h"
#include "platform/unique_fd.h"

namespace library {

// Held from the moment it is granted until it is destroyed; closing the files releases the locks,
// the root's first and the lock file's last, the reverse of their taking.
class RootLock {
 public:
  RootLock(platform::UniqueFd file, platform::UniqueFd root, std::filesystem::path path, bool shared)
      : file_(std::move(file)), root_(std::move(root)), path_(std::move(path)), shared_(shared) {}
  RootLock(RootLock&&) noexcept = default;
  // A member-wise assignment would let the old lock file go before the old root's.
  RootLock& operator=(RootLock&&) = delete;

  // The lock file's path, also when its name belonged to another user and was not taken.
  const std::filesystem::path& path() const { return path_; }
  // False when the lock file's name is another user's: only the root's lock is held then.
  bool holds_lock_file() const { return static_cast<bool>(file_); }
  // Both locks held exclusively: no other process that follows the lock's rules is inside the
  // root, so nothing of a registration's that is still on disk has a living owner.
  bool excludes_everyone() const { return !shared_ && holds_lock_file(); }

 private:
  // Declared in this order so that destruction closes `root_` before `file_`.
  platform::UniqueFd file_;
  platform::UniqueFd root_;
  std::filesystem::path path_;
  bool shared_;
};

// The directory of the lock files: TMPDIR, else XDG_RUNTIME_DIR (the per-user directory that
// Linux gives in place of the system's own per-user temporary directory), else "/tmp". An empty
// variable counts as unset: it would put the lock in whatever directory the process runs in.
std::filesystem::path lock_directory();

// "velmora-asset-manager-{SHA-256 of the canonical root's text}.lock" in the lock directory.
std::filesystem::path lock_file_path(const std::filesystem::path& canonical_root);

// Waits without limit until both locks are granted (shared or exclusive): the lock file's first,
// then the root directory's. The lock file is created exclusively the first time and reused
// after; an existing name of this user's must be a regular file, never a symbolic link or anything
// else, and one of another user's is neither opened nor waited on. Every failure is
// `registration_lock_failed`, with the root as its path for the root's lock and the lock file
// otherwise, and leaves no lock held.
std::expected<RootLock, domain::LibraryError> lock_registration_root(
    const std::filesystem::path& canonical_root, bool shared, platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
