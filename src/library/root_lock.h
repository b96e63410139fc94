#pragma once
// The registration lock of a library root: one whole-file lock per root, in the temporary
// directory, that serialises every operation reading the library as a whole or changing it,
// across processes and between threads of one process alike (each call opens the file anew, and
// a flock belongs to the open file). Taken exclusively by loading, validation, update and
// registration, shared by the registration preflight, not at all by search and account loading.

#include <expected>
#include <filesystem>

#include "domain/library_error.h"
#include "platform/file_ops.h"
#include "platform/unique_fd.h"

namespace library {

// Held from the moment it is granted until it is destroyed; closing the file releases the lock.
class RootLock {
 public:
  RootLock(platform::UniqueFd file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  platform::UniqueFd file_;
  std::filesystem::path path_;
};

// The directory of the lock files: TMPDIR, else XDG_RUNTIME_DIR (the per-user directory that
// Linux gives in place of the system's own per-user temporary directory), else "/tmp". An empty
// variable counts as unset: it would put the lock in whatever directory the process runs in.
std::filesystem::path lock_directory();

// "velmora-asset-manager-{SHA-256 of the canonical root's text}.lock" in the lock directory.
std::filesystem::path lock_file_path(const std::filesystem::path& canonical_root);

// Waits without limit until the lock is granted (shared or exclusive). The lock file is created
// exclusively the first time and reused after; an existing name must be a regular file, never a
// symbolic link or anything else. Every failure is `registration_lock_failed` with the lock file
// as its path, and leaves no lock held.
std::expected<RootLock, domain::LibraryError> lock_registration_root(const std::filesystem::path& canonical_root,
                                                                     bool shared,
                                                                     platform::FileOps& ops = platform::system_file_ops());

}  // namespace library
