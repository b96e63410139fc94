#pragma once
// File operations relative to held directory descriptors, behind one interface so that tests can
// watch every call, fail any one of them, or end the process between two of them.
//
// Every call is one system call (retried only when a signal interrupted it) and returns its
// result or a SysError; nothing is worded here. Names are single entries of the directory they
// are taken relative to: an empty name, "..", or one holding "/" or a NUL byte is refused with
// EINVAL before any call, so no name can reach past the held directory or be cut short. Every
// descriptor that a call opens carries O_CLOEXEC, whatever the flags say.
//
// `system_file_ops()` makes the calls; `FaultyFileOps` (file_ops_twin.h) is the test twin.

#include <fcntl.h>      // O_* and AT_* flags
#include <stdio.h>      // RENAME_NOREPLACE, RENAME_EXCHANGE
#include <sys/file.h>   // LOCK_*
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

// The flags of a directory handle: opened once, never through a symbolic link.
inline constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// An exclusive new file: never an existing entry, never through a symbolic link.
inline constexpr int exclusive_create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The kinds of call, as the twin counts and records them.
enum class FileOp {
  open,
  openat,
  mkdirat,
  renameat,
  renameat2,
  linkat,
  open_unnamed,
  link_unnamed,
  unlinkat,
  fstat,
  fstatat,
  fchmod,
  fsync,
  flock,
  read,
  pread,
  write,
  lseek,
  list,
  close,
  stat_path,
  lstat_path,
  real_path,
  point,  // not a call: a named point the code passed (recorded by the twin)
};

std::string_view file_op_name(FileOp op);

// One entry of a listed directory ("." and ".." are never listed).
struct DirectoryEntry {
  std::string name;
  unsigned char type = 0;  // DT_REG, DT_DIR, DT_LNK ...; DT_UNKNOWN where the file system does not say
};

// The device and inode of a file: what tells a directory from one put in its place.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
inline FileIdentity identity_of(const struct stat& info) { return FileIdentity{info.st_dev, info.st_ino}; }

class FileOps {
 public:
  virtual ~FileOps() = default;

  // open(2) of a whole path: only for the roots a caller starts from and for files the user named.
  virtual SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0) = 0;
  virtual SysResult<UniqueFd> openat(int directory, std::string_view name, int flags, mode_t mode = 0) = 0;
  virtual SysResult<void> mkdirat(int directory, std::string_view name, mode_t mode) = 0;
  // Replaces an existing `to` (atomically, when both lie in one directory).
  virtual SysResult<void> renameat(int from_directory, std::string_view from, int to_directory,
                                   std::string_view to) = 0;
  // `flags`: RENAME_NOREPLACE (fails with EEXIST instead of replacing), RENAME_EXCHANGE.
  virtual SysResult<void> renameat2(int from_directory, std::string_view from, int to_directory, std::string_view to,
                                    unsigned flags) = 0;
  virtual SysResult<void> linkat(int from_directory, std::string_view from, int to_directory, std::string_view to,
                                 int flags) = 0;
  // An unnamed regular file in the held directory (O_TMPFILE): until `link_unnamed` gives it a
  // name nothing can see it, and a crash or a kill leaves nothing of it. `flags`: O_WRONLY or
  // O_RDWR, with O_EXCL to forbid ever naming it. Fails with EOPNOTSUPP where the file system has
  // no unnamed files (EISDIR on kernels that predate them); an implementation without them says
  // EOPNOTSUPP, and callers then create a named file instead.
  virtual SysResult<UniqueFd> open_unnamed(int directory, int flags, mode_t mode);
  // Gives the unnamed file open as `fd` the name `to` in `to_directory`; EEXIST when it is taken.
  virtual SysResult<void> link_unnamed(int fd, int to_directory, std::string_view to);
  // `flags`: 0 for a file (or a link), AT_REMOVEDIR for an empty directory.
  virtual SysResult<void> unlinkat(int directory, std::string_view name, int flags) = 0;
  virtual SysResult<struct stat> fstat(int fd) = 0;
  // `flags`: AT_SYMLINK_NOFOLLOW to examine a link itself.
  virtual SysResult<struct stat> fstatat(int directory, std::string_view name, int flags) = 0;
  virtual SysResult<void> fchmod(int fd, mode_t mode) = 0;
  // The full flush of a file or a directory to the storage device. A failure is final: the
  // kernel may have dropped the unwritten pages, so a second fsync could falsely succeed.
  virtual SysResult<void> fsync(int fd) = 0;
  // A whole-file lock (LOCK_SH, LOCK_EX, LOCK_UN, with LOCK_NB to try); it excludes other open
  // files of the same process too. Waits without limit unless LOCK_NB is given.
  virtual SysResult<void> flock(int fd, int operation) = 0;
  // Fewer bytes than asked only at the end of the file (0) or where the file gives fewer.
  virtual SysResult<std::size_t> read(int fd, std::span<char> buffer) = 0;
  virtual SysResult<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset) = 0;
  // May write fewer bytes than given; `write_all` below writes them all.
  virtual SysResult<std::size_t> write(int fd, std::string_view bytes) = 0;
  virtual SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) = 0;
  // The entries of a held directory, through a directory stream of its own (the held
  // descriptor's position is not moved). Fails as "fdopendir" when no stream can be opened on it
  // and as "readdir" when reading an entry fails.
  virtual SysResult<std::vector<DirectoryEntry>> list(int directory) = 0;
  // Closes the descriptor and reports what close(2) said, which for a written file can be the
  // first report of a failed write. The descriptor is gone whatever the result.
  virtual SysResult<void> close(UniqueFd fd) = 0;

  // stat(2), lstat(2) and realpath(3) of a whole path, for the paths a caller starts from (a root,
  // a file the user named); failing as "stat", "lstat" and "realpath" (EINVAL for a path with a NUL
  // byte). The base class makes the real calls, so a twin that models descriptors only need not.
  virtual SysResult<struct stat> stat_path(const std::string& path);
  virtual SysResult<struct stat> lstat_path(const std::string& path);
  // The path with every symbolic link, "." and ".." resolved.
  virtual SysResult<std::string> real_path(const std::string& path);

  // A named point of the caller's sequence ("journal-prepared"). Does nothing here; the twin can
  // end the process at it, so a test sees what a crash at exactly that point leaves on disk.
  virtual void point(std::string_view name) = 0;
};

// The process's real file operations. Stateless and safe from any thread.
FileOps& system_file_ops();

// Writes every byte, continuing after short writes.
SysResult<void> write_all(FileOps& ops, int fd, std::string_view bytes);
// Reads until `buffer` is full or the file ends; the count read.
SysResult<std::size_t> read_full(FileOps& ops, int fd, std::span<char> buffer);
// Reads from the current position to the end of the file.
SysResult<std::string> read_to_end(FileOps& ops, int fd);
// The directory reached from the held `base` through `names` (single entries), each one created
// with `mode` when missing and none of them followed when it is a symbolic link, so the result
// lies inside `base` whatever the tree holds.
SysResult<UniqueFd> open_directory_beneath(FileOps& ops, int base, std::span<const std::string_view> names,
                                           mode_t mode);

// The directory of the program's short-lived files (lock files, conversions, preview stills):
// TMPDIR when it is set and not empty, else "/tmp". Linux reports no per-user directory of its own.
std::string temporary_directory();

}  // namespace platform
