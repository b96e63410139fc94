#pragma once
// Reading files by path for the asset library. Every open goes through `open_regular_file`: the
// descriptor is opened non-blocking and checked with fstat before anything is read, so a FIFO or
// a device put in a media file's place can neither block the program nor be read as content.
//
// Failures are system errors as values. The library's own refusals carry the errno that says the
// same thing, so every text has the program's one form ("File too large (os error 27)"):
// a directory EISDIR, any other file that is not regular EINVAL, a file over the read cap EFBIG,
// and a file that ends before the bytes a reader needs ENODATA.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace library {

struct OpenFile {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `path` for reading, following symbolic links. Anything but a regular file is refused; the
// descriptor that is returned blocks as usual and is close-on-exec.
platform::SysResult<OpenFile> open_regular_file(const std::filesystem::path& path);

// The whole file, when it holds at most `limit` bytes (otherwise EFBIG).
platform::SysResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit);
// The same for a file opened already, read from its start.
platform::SysResult<std::string> read_whole_open_file(const OpenFile& file, std::uint64_t limit);

// Exactly `count` bytes at `offset` (ENODATA when the file ends first).
platform::SysResult<void> read_exact_at(int fd, std::uint64_t offset, void* out, std::size_t count);
// Up to `count` bytes at `offset`, fewer only at the end of the file; the number read.
platform::SysResult<std::size_t> read_up_to_at(int fd, std::uint64_t offset, void* out, std::size_t count);

// The caps on whole-file reads: an account catalog, an app configuration, a sidecar, the schema or
// a preset, and the aggregate catalog of a library.
inline constexpr std::uint64_t document_read_limit = 64ull << 20;
inline constexpr std::uint64_t catalog_read_limit = 1ull << 30;

}  // namespace library
