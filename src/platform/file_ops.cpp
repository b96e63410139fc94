/*
 * Carries out the file operations by system call, turning a negative or null result into a
 * SysError that names the call. Names relative to a held directory pass through checked_name
 * before the kernel sees them, while whole paths are tested for NUL bytes alone, so they may hold
 * slashes and "..". The SystemFileOps object holds no state and is shared through
 * system_file_ops(). The free functions below it reach descriptors only through the FileOps they
 * are given, so a test twin sees each step of their loops.
 */
#include "platform/file_ops.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/owned_ptr.h"

namespace platform {
namespace {

using DirPtr = OwnedPtr<DIR, ::closedir>;

// Where a single name could leave the held directory or be cut short at a NUL byte.
bool single_name(std::string_view name) {
  // A lone "." passes, since it stays in the held directory; open_directory_beneath depends on
  // that to reopen its base.
  return !name.empty() && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The system calls take NUL-terminated names; the check above makes the copy exact.
SysResult<std::string> checked_name(std::string_view call, std::string_view name) {
  // The caller's name for the call goes into the error, so a refused name reads like the same call
  // failing in the kernel with EINVAL.
  if (!single_name(name)) return std::unexpected(SysError{call, EINVAL});
  return std::string(name);
}

// A call on two checked names that returns 0 or -1 with errno.
template <class Call>
SysResult<void> two_names(std::string_view call_name, std::string_view from, std::string_view to, Call call) {
  // Both names are checked before the call runs, so a bad target leaves the source untouched. The
  // std::string copies live in this frame, which keeps the c_str() pointers valid for the whole
  // call.
  auto source = checked_name(call_name, from);
  if (!source) return std::unexpected(source.error());
  auto target = checked_name(call_name, to);
  if (!target) return std::unexpected(target.error());
  if (call(source->c_str(), target->c_str()) != 0) return std::unexpected(last_error(call_name));
  return {};
}

// Retries a call that a signal interrupted before it did anything.
template <class Call>
auto retried(Call call) {
  // errno is read only after a negative result, because a successful call may leave an old value
  // in it. The result keeps its own type, so the same loop serves int descriptors and ssize_t
  // counts.
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Final and without data members: concurrent callers share nothing here but the descriptors they
// pass in.
class SystemFileOps final : public FileOps {
 public:
  SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode) override {
    // c_str() would end at the first NUL, so a path "a", NUL, "b" would open "a" instead of
    // failing.
    if (path.find('\0') != std::string::npos) return std::unexpected(SysError{"open", EINVAL});
    const int fd = retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return std::unexpected(last_error("open"));
    return UniqueFd(fd);
  }

  SysResult<UniqueFd> openat(int directory, std::string_view name, int flags, mode_t mode) override {
    auto checked = checked_name("openat", name);
    if (!checked) return std::unexpected(checked.error());
    const int fd = retried([&] { return ::openat(directory, checked->c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return std::unexpected(last_error("openat"));
    return UniqueFd(fd);
  }

  SysResult<void> mkdirat(int directory, std::string_view name, mode_t mode) override {
    auto checked = checked_name("mkdirat", name);
    if (!checked) return std::unexpected(checked.error());
    if (::mkdirat(directory, checked->c_str(), mode) != 0) return std::unexpected(last_error("mkdirat"));
    return {};
  }

  SysResult<void> renameat(int from_directory, std::string_view from, int to_directory, std::string_view to) override {
    return two_names("renameat", from, to, [&](const char* source, const char* target) {
      return ::renameat(from_directory, source, to_directory, target);
    });
  }

  SysResult<void> renameat2(int from_directory, std::string_view from, int to_directory, std::string_view to,
                            unsigned flags) override {
    return two_names("renameat2", from, to, [&](const char* source, const char* target) {
      return ::renameat2(from_directory, source, to_directory, target, flags);
    });
  }

  SysResult<void> linkat(int from_directory, std::string_view from, int to_directory, std::string_view to,
                         int flags) override {
    return two_names("linkat", from, to, [&](const char* source, const char* target) {
      return ::linkat(from_directory, source, to_directory, target, flags);
    });
  }

  // With O_TMPFILE the path names the directory whose file system holds the new file, not the file
  // itself, so "." places it in the held directory. No name is involved, hence no checked_name.
  SysResult<UniqueFd> open_unnamed(int directory, int flags, mode_t mode) override {
    const int fd = retried([&] { return ::openat(directory, ".", flags | O_TMPFILE | O_CLOEXEC, mode); });
    if (fd < 0) return std::unexpected(last_error("openat"));
    return UniqueFd(fd);
  }

  // Tries to link straight from the descriptor first, then through /proc. An error such as EEXIST
  // is returned at once, as the second way would meet the same taken name.
  SysResult<void> link_unnamed(int fd, int to_directory, std::string_view to) override {
    auto target = checked_name("linkat", to);
    if (!target) return std::unexpected(target.error());
    if (::linkat(fd, "", to_directory, target->c_str(), AT_EMPTY_PATH) == 0) return {};
    // AT_EMPTY_PATH asks for CAP_DAC_READ_SEARCH (ENOENT without it); the descriptor's entry in
    // /proc names the same file and asks for nothing.
    if (errno != ENOENT && errno != EPERM) return std::unexpected(last_error("linkat"));
    // For descriptor 7 this is "/proc/self/fd/7". That entry is a symbolic link, so
    // AT_SYMLINK_FOLLOW is needed to link the file behind it rather than the /proc link. The path
    // is absolute, so AT_FDCWD plays no part in finding it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), to_directory, target->c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return std::unexpected(last_error("linkat"));
    }
    return {};
  }

  SysResult<void> unlinkat(int directory, std::string_view name, int flags) override {
    auto checked = checked_name("unlinkat", name);
    if (!checked) return std::unexpected(checked.error());
    if (::unlinkat(directory, checked->c_str(), flags) != 0) return std::unexpected(last_error("unlinkat"));
    return {};
  }

  SysResult<struct stat> fstat(int fd) override {
    struct stat info{};
    if (::fstat(fd, &info) != 0) return std::unexpected(last_error("fstat"));
    return info;
  }

  // Without AT_SYMLINK_NOFOLLOW in the flags, a name that is a symbolic link gives the details of
  // its target, which may lie outside the held directory.
  SysResult<struct stat> fstatat(int directory, std::string_view name, int flags) override {
    auto checked = checked_name("fstatat", name);
    if (!checked) return std::unexpected(checked.error());
    struct stat info{};
    if (::fstatat(directory, checked->c_str(), &info, flags) != 0) return std::unexpected(last_error("fstatat"));
    return info;
  }

  SysResult<void> fchmod(int fd, mode_t mode) override {
    if (::fchmod(fd, mode) != 0) return std::unexpected(last_error("fchmod"));
    return {};
  }

  SysResult<void> fsync(int fd) override {
    // EINTR means the flush did not start; any other failure is final (see the interface).
    if (retried([&] { return ::fsync(fd); }) != 0) return std::unexpected(last_error("fsync"));
    return {};
  }

  // With LOCK_NB a lock held elsewhere fails with EWOULDBLOCK, which retried passes on. A blocking
  // wait that a signal interrupts starts again, so a signal cannot end the wait with an error.
  SysResult<void> flock(int fd, int operation) override {
    if (retried([&] { return ::flock(fd, operation); }) != 0) return std::unexpected(last_error("flock"));
    return {};
  }

  // Zero means the end of the file, but also the result of an empty buffer, so callers that loop
  // until zero must pass a buffer with room.
  SysResult<std::size_t> read(int fd, std::span<char> buffer) override {
    const ssize_t n = retried([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n < 0) return std::unexpected(last_error("read"));
    return static_cast<std::size_t>(n);
  }

  // Reads at the given offset without moving the descriptor's position, so it can be mixed with
  // read on the same descriptor.
  SysResult<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset) override {
    const ssize_t n = retried([&] { return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
    if (n < 0) return std::unexpected(last_error("pread"));
    return static_cast<std::size_t>(n);
  }

  SysResult<std::size_t> write(int fd, std::string_view bytes) override {
    const ssize_t n = retried([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return std::unexpected(last_error("write"));
    return static_cast<std::size_t>(n);
  }

  // Returns the new position counted from the start of the file, whatever whence was. An offset of
  // 0 with SEEK_CUR therefore asks for the current position.
  SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) override {
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (at < 0) return std::unexpected(last_error("lseek"));
    return static_cast<std::uint64_t>(at);
  }

  SysResult<std::vector<DirectoryEntry>> list(int directory) override {
    // A stream of its own: fdopendir takes over the descriptor it is given, and a duplicate
    // would share the held descriptor's position.
    const int own = retried([&] { return ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (own < 0) return std::unexpected(last_error("fdopendir"));
    DirPtr stream(::fdopendir(own));
    if (!stream) {
      // The error is taken before close, which may overwrite errno. fdopendir did not take the
      // descriptor when it failed, so it has to be closed by hand here; after a success the stream
      // owns it.
      const SysError error = last_error("fdopendir");
      ::close(own);
      return std::unexpected(error);
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. It
      // is cleared on each round because the work in between, such as growing the vector, may set
      // it.
      errno = 0;
      const dirent* entry = ::readdir(stream.get());
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(last_error("readdir"));
        return entries;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The name is copied because the next readdir may overwrite the entry it points into.
      entries.push_back(DirectoryEntry{std::string(name), entry->d_type});
    }
  }

  // Taking the UniqueFd by value makes the caller give up ownership, so the descriptor cannot be
  // closed a second time through the caller's handle.
  SysResult<void> close(UniqueFd fd) override {
    // Never retried: Linux has released the descriptor even when close reports EINTR.
    if (fd.close() != 0) return std::unexpected(last_error("close"));
    return {};
  }

  void point(std::string_view) override {}
};

}  // namespace

// Names the kind of operation, which can differ from the call named in its errors: open_unnamed
// fails as "openat", and list as "fdopendir" or "readdir". The switch has no default, so compilers
// that check enum switches can report a missing kind; "unknown" is left for values outside the
// enum.
std::string_view file_op_name(FileOp op) {
  switch (op) {
    case FileOp::open: return "open";
    case FileOp::openat: return "openat";
    case FileOp::mkdirat: return "mkdirat";
    case FileOp::renameat: return "renameat";
    case FileOp::renameat2: return "renameat2";
    case FileOp::linkat: return "linkat";
    case FileOp::open_unnamed: return "open_unnamed";
    case FileOp::link_unnamed: return "link_unnamed";
    case FileOp::unlinkat: return "unlinkat";
    case FileOp::fstat: return "fstat";
    case FileOp::fstatat: return "fstatat";
    case FileOp::fchmod: return "fchmod";
    case FileOp::fsync: return "fsync";
    case FileOp::flock: return "flock";
    case FileOp::read: return "read";
    case FileOp::pread: return "pread";
    case FileOp::write: return "write";
    case FileOp::lseek: return "lseek";
    case FileOp::list: return "list";
    case FileOp::close: return "close";
    case FileOp::stat_path: return "stat";
    case FileOp::lstat_path: return "lstat";
    case FileOp::real_path: return "realpath";
    case FileOp::point: return "point";
  }
  return "unknown";
}

std::string SysError::message() const { return os_error_text(code); }

// Joins the system's text and the number: ENOENT gives "No such file or directory (os error 2)".
// The number stays meaningful where the wording differs between C libraries.
std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

SysResult<struct stat> FileOps::stat_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(SysError{"stat", EINVAL});
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(last_error("stat"));
  return status;
}

SysResult<struct stat> FileOps::lstat_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(SysError{"lstat", EINVAL});
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(last_error("lstat"));
  return status;
}

SysResult<std::string> FileOps::real_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(SysError{"realpath", EINVAL});
  // With a null second argument realpath allocates the result with malloc, so it must be released
  // with free, which the owner does on each return.
  const OwnedPtr<char, std::free> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::unexpected(last_error("realpath"));
  return std::string(resolved.get());
}

// The defaults for implementations without unnamed files. EOPNOTSUPP is the answer callers take as
// the sign to create a named file instead.
SysResult<UniqueFd> FileOps::open_unnamed(int, int, mode_t) { return std::unexpected(SysError{"openat", EOPNOTSUPP}); }

SysResult<void> FileOps::link_unnamed(int, int, std::string_view) {
  return std::unexpected(SysError{"linkat", EOPNOTSUPP});
}

FileOps& system_file_ops() {
  // Built on the first call, and the language makes that first construction safe when several
  // threads race for it.
  static SystemFileOps ops;
  return ops;
}

// Stops at the first error, and bytes already accepted stay in the file. If 10 bytes are given and
// the first write takes 4, the next round offers the remaining 6. Empty input makes no call at
// all.
SysResult<void> write_all(FileOps& ops, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = ops.write(fd, bytes);
    if (!written) return std::unexpected(written.error());
    // A write that takes nothing would loop for ever; the kernel says why on the next call.
    if (*written == 0) return std::unexpected(SysError{"write", EIO});
    bytes.remove_prefix(*written);
  }
  return {};
}

SysResult<std::size_t> read_full(FileOps& ops, int fd, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto got = ops.read(fd, buffer.subspan(done));
    if (!got) return std::unexpected(got.error());
    // The subspan is never empty inside the loop, so zero means the end of the file. The caller
    // then gets a count below buffer.size(), which is not an error.
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

SysResult<std::string> read_to_end(FileOps& ops, int fd) {
  std::string bytes;
  // The 64 KiB buffer is reused for each round. A file of 100000 bytes read in full chunks takes
  // 65536, then 34464, then a read of zero that ends the loop.
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    auto got = ops.read(fd, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return bytes;
    bytes.append(buffer.data(), *got);
  }
}

std::string temporary_directory() {
  const char* configured = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, since an empty directory name would turn the paths built on
  // it into different ones.
  if (configured != nullptr && *configured != '\0') return configured;
  return "/tmp";
}

SysResult<UniqueFd> open_directory_beneath(FileOps& ops, int base, std::span<const std::string_view> names,
                                           mode_t mode) {
  // Reopening the base as "." gives a handle of our own, so the caller keeps its descriptor and an
  // empty list of names yields a fresh handle to the base itself.
  auto current = ops.openat(base, ".", directory_flags);
  if (!current) return current;
  for (std::string_view name : names) {
    // Creating first and accepting EEXIST leaves no gap between a test for the directory and its
    // creation. An existing entry keeps its own mode, and may be something other than a directory;
    // the openat below settles that.
    if (auto made = ops.mkdirat(current->get(), name, mode); !made && made.error().code != EEXIST) {
      return std::unexpected(made.error());
    }
    // O_DIRECTORY and O_NOFOLLOW in directory_flags make this fail for a file or a symbolic link.
    // For the names "a" and "b", "b" is created and opened relative to the handle of "a", so
    // renaming "a" meanwhile cannot redirect the walk. Directories made before a failure stay.
    auto next = ops.openat(current->get(), name, directory_flags);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

}  // namespace platform
