/*
 * Opens a directory closed to other users, then takes an exclusive flock on a named file inside
 * it. Any failure with the runtime directory falls through to a per-user directory below the
 * temporary one. Both paths end in the same ownership and mode check, made on the opened
 * descriptor, and the lock file is opened relative to that descriptor, so the directory checked is
 * the one used.
 */
#include "platform/user_lock.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

// This user's own directory, which no one else may enter or change.
bool private_to_user(const struct stat& info) {
  // The mask 077 covers the group and other bits: 0700 passes, while 0750 fails because 050 is
  // left.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

SysResult<UniqueFd> runtime_directory(FileOps& ops) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value counts as a missing directory, which sends the caller to the
  // fallback.
  if (runtime == nullptr || runtime[0] != '/') return std::unexpected(SysError{"open", ENOENT});
  auto directory = ops.open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!directory) return std::unexpected(directory.error());
  auto info = ops.fstat(directory->get());
  if (!info) return std::unexpected(info.error());
  if (!private_to_user(*info)) return std::unexpected(SysError{"fstat", EPERM});
  return std::move(*directory);
}

SysResult<UniqueFd> temporary_lock_directory(FileOps& ops) {
  const char* temporary = std::getenv("TMPDIR");
  const std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
  auto parent = ops.open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!parent) return std::unexpected(parent.error());
  const std::string name = "tolmira-studio-" + std::to_string(::geteuid());
  auto made = ops.mkdirat(parent->get(), name, 0700);
  // EEXIST is the usual case after the first run, or when another process got there first. Such a
  // directory still has to pass the check below.
  if (!made && made.error().code != EEXIST) return std::unexpected(made.error());
  auto directory = ops.openat(parent->get(), name, directory_flags);
  if (!directory) return std::unexpected(directory.error());
  // A creation mask could have taken bits the owner needs.
  if (made) static_cast<void>(ops.fchmod(directory->get(), 0700));
  // Read after the fchmod, so the check sees the final mode. A directory that already existed with
  // 0755 is refused, not repaired.
  auto info = ops.fstat(directory->get());
  if (!info) return std::unexpected(info.error());
  if (!private_to_user(*info)) return std::unexpected(SysError{"fstat", EPERM});
  return std::move(*directory);
}

}  // namespace

SysResult<UniqueFd> open_user_lock_directory(FileOps& ops) {
  if (auto runtime = runtime_directory(ops)) return std::move(*runtime);
  return temporary_lock_directory(ops);
}

SysResult<UserLock> take_user_lock(FileOps& ops, std::string_view name) {
  auto directory = open_user_lock_directory(ops);
  if (!directory) return std::unexpected(directory.error());
  // O_NONBLOCK: opening a FIFO put in the file's place must not wait for a writer.
  auto file = ops.openat(directory->get(), "tolmira-studio-" + std::string(name) + ".lock",
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (!file) return std::unexpected(file.error());
  auto info = ops.fstat(file->get());
  if (!info) return std::unexpected(info.error());
  if (!S_ISREG(info->st_mode)) return std::unexpected(SysError{"fstat", EINVAL});
  // Without LOCK_NB this waits for the holder; O_NONBLOCK on the open does not change that.
  if (auto locked = ops.flock(file->get(), LOCK_EX); !locked) return std::unexpected(locked.error());
  return UserLock(std::move(*file));
}

}  // namespace platform
