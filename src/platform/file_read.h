#pragma once
// Reading whole files, and places in them, by path. Every open goes through `open_regular_file`:
// the descriptor is opened non-blocking and checked with fstat before anything is read, so a FIFO
// or a device put in a file's place (a link to /dev/zero, say) can neither block the program nor
// be read as content, and a whole-file read stops at its cap however large the file claims or
// turns out to be (a sparse file of gigabytes costs nothing to make).
//
// Failures are system errors as values. The refusals carry the errno that says the same thing, so
// every text has the program's one form ("File too large (os error 27)"): a directory EISDIR, any
// other file that is not regular EINVAL, a file over the read cap EFBIG, and a file that ends
// before the bytes a reader needs ENODATA.
//
// The calls go through `ops` (the system's by default), so a test twin can watch or fail them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_ops.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

struct OpenFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `path` for reading, following symbolic links. Anything but a regular file is refused; the
// descriptor that is returned blocks as usual and is close-on-exec.
SysResult<OpenFile> open_regular_file(const std::filesystem::path& path, FileOps& ops = system_file_ops());

// The whole file, when it holds at most `limit` bytes (otherwise EFBIG).
SysResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit,
                                       FileOps& ops = system_file_ops());
// The same for a file opened already, read from its start.
SysResult<std::string> read_whole_open_file(const OpenFile& file, std::uint64_t limit,
                                            FileOps& ops = system_file_ops());

// Exactly `count` bytes at `offset` (ENODATA when the file ends first).
SysResult<void> read_exact_at(int fd, std::uint64_t offset, void* out, std::size_t count,
                              FileOps& ops = system_file_ops());
// Up to `count` bytes at `offset`, fewer only at the end of the file; the number read.
SysResult<std::size_t> read_up_to_at(int fd, std::uint64_t offset, void* out, std::size_t count,
                                     FileOps& ops = system_file_ops());

// The cap on reading a whole JSON document that a person or a tool keeps (an account catalog, an
// app configuration, a sidecar, a knowledge document, a blueprint, the posting schedule).
inline constexpr std::uint64_t document_read_limit = 64ull << 20;

}  // namespace platform
