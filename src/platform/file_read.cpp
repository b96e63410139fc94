/*
 * Opens a path once, checks what was opened, and reads it through positioned reads. The whole-file
 * readers and read_exact_at all end in read_up_to_at, the one loop around pread. Offsets are
 * passed explicitly, so the descriptor's own position plays no part. The size taken at open is
 * only a first estimate, because the file may shrink or grow before the reading ends.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <span>

namespace platform {

SysResult<OpenFile> open_regular_file(const std::filesystem::path& path, FileOps& ops) {
  // The system would read a path only up to a NUL, which is another file than the one named.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(SysError{"open", EINVAL});
  auto fd = ops.open(path.native(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  // Asking the descriptor, not the path, ties the check to the file that will be read, even if the
  // path is replaced meanwhile.
  auto status = ops.fstat(fd->get());
  if (!status) return std::unexpected(status.error());
  if (S_ISDIR(status->st_mode)) return std::unexpected(SysError{"fstat", EISDIR});
  if (!S_ISREG(status->st_mode)) return std::unexpected(SysError{"fstat", EINVAL});
  // The other status flags are kept. These fcntl calls bypass `ops`, so a test twin neither
  // records nor fails them.
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0) return std::unexpected(last_error("fcntl"));
  if (::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error("fcntl"));
  return OpenFile{std::move(*fd), static_cast<std::uint64_t>(status->st_size)};
}

SysResult<std::size_t> read_up_to_at(int fd, std::uint64_t offset, void* out, std::size_t count, FileOps& ops) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < count) {
    // Subtracting keeps the check itself from wrapping around.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - done) {
      return std::unexpected(SysError{"pread", EOVERFLOW});
    }
    auto got = ops.pread(fd, std::span<char>(bytes + done, count - done), offset + done);
    if (!got) return std::unexpected(got.error());
    // A short read is not the end: with count 10, reads of 4, 3 and 0 give 7.
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

SysResult<void> read_exact_at(int fd, std::uint64_t offset, void* out, std::size_t count, FileOps& ops) {
  auto got = read_up_to_at(fd, offset, out, count, ops);
  if (!got) return std::unexpected(got.error());
  if (*got != count) return std::unexpected(SysError{"pread", ENODATA});
  return {};
}

SysResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit, FileOps& ops) {
  auto file = open_regular_file(path, ops);
  if (!file) return std::unexpected(file.error());
  return read_whole_open_file(*file, limit, ops);
}

SysResult<std::string> read_whole_open_file(const OpenFile& file, std::uint64_t limit, FileOps& ops) {
  if (file.size > limit) return std::unexpected(SysError{"fstat", EFBIG});
  // The size is where reading starts; a file that grows meanwhile is read until the cap.
  std::string bytes(static_cast<std::size_t>(file.size), '\0');
  auto got = read_up_to_at(file.fd.get(), 0, bytes.data(), bytes.size(), ops);
  if (!got) return std::unexpected(got.error());
  // Drops the zero padding left over if the file shrank after fstat.
  bytes.resize(*got);
  if (*got == file.size) {
    // Whatever was appended after fstat: read on, one byte past the cap at the most.
    char more[65536];
    for (;;) {
      // With limit 100 and 98 bytes held, room is 3: a third extra byte makes 101 and is refused,
      // while two make 100 and pass.
      const std::uint64_t room = limit + 1 - bytes.size();
      const std::size_t want = room < sizeof more ? static_cast<std::size_t>(room) : sizeof more;
      auto extra = read_up_to_at(file.fd.get(), bytes.size(), more, want, ops);
      if (!extra) return std::unexpected(extra.error());
      if (*extra == 0) break;
      bytes.append(more, *extra);
      if (bytes.size() > limit) return std::unexpected(SysError{"read", EFBIG});
    }
  }
  return bytes;
}

}  // namespace platform
