#pragma once
// An exclusive lock shared by every process of this user, by name: a `flock` on a file in a
// directory only this user can enter. A whole-file lock excludes the other open files of the same
// process too, so one lock serves threads and processes alike, and the kernel drops it when its
// holder dies, however it dies.
//
// The directory is $XDG_RUNTIME_DIR when that is an absolute path to a directory of this user's
// that no one else may enter. Otherwise (unset, as under cron, a service or `su`) it is
// "tolmira-studio-{uid}" in the temporary directory ($TMPDIR when absolute, else /tmp), made 0700
// when absent, and refused unless it is a real directory (not a link) of this user's, closed to
// everyone else: in a shared temporary directory another user could have made it first.
//
//   auto held = platform::take_user_lock(platform::system_file_ops(), "project-sessions");
//   ... read, change and write what the lock guards ...   // released with `held`

#include <string>
#include <string_view>

#include "platform/file_ops.h"

namespace platform {

class UserLock {
 public:
  UserLock(UserLock&&) noexcept = default;
  UserLock& operator=(UserLock&&) noexcept = default;
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;
  ~UserLock() = default;  // closing the file releases the lock

 private:
  friend SysResult<UserLock> take_user_lock(FileOps& ops, std::string_view name);
  explicit UserLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The directory the locks live in, opened; the failure of the fallback directory when neither
// can be used. A directory that is not this user's, or is open to others, fails as "fstat" with
// EPERM.
SysResult<UniqueFd> open_user_lock_directory(FileOps& ops);

// Waits until the lock `name` (a single file name part, "project-sessions") is free, and takes
// it. Its file, "tolmira-studio-{name}.lock", is opened without following a link and must be a
// regular file ("fstat" with EINVAL otherwise, so a FIFO or a device put there is never used).
SysResult<UserLock> take_user_lock(FileOps& ops, std::string_view name);

}  // namespace platform
