#pragma once
// Reading files by path for the asset library. Every open goes through `open_regular_file`: the
// descriptor is opened non-blocking and checked with fstat before anything is read, so a FIFO or
// a device put in a media file's place can neither block the program nor be read as content.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/unique_fd.h"

namespace library {

// Errors of our own beside the system's errno values, with texts in the system's style.
enum class FileError {
  not_regular = 1,  // "not a regular file"
  too_large,        // "file too large to read whole"
  truncated,        // "unexpected end of file"
};
std::error_code make_error_code(FileError error);

struct OpenFile {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `path` for reading, following symbolic links. Anything but a regular file is refused
// (a directory with EISDIR, others with FileError::not_regular); the descriptor that is returned
// blocks as usual and is close-on-exec.
std::expected<OpenFile, std::error_code> open_regular_file(const std::filesystem::path& path);

// The whole file, when it holds at most `limit` bytes (otherwise FileError::too_large).
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::uint64_t limit);

// Exactly `count` bytes at `offset` (FileError::truncated when the file ends first).
std::expected<void, std::error_code> read_exact_at(int fd, std::uint64_t offset, void* out, std::size_t count);
// Up to `count` bytes at `offset`, fewer only at the end of the file; the number read.
std::expected<std::size_t, std::error_code> read_up_to_at(int fd, std::uint64_t offset, void* out,
                                                          std::size_t count);

// The caps on whole-file reads: an account catalog, an app configuration or a preset, and the
// aggregate catalog of a library.
inline constexpr std::uint64_t document_read_limit = 64ull << 20;
inline constexpr std::uint64_t catalog_read_limit = 1ull << 30;

}  // namespace library

template <>
struct std::is_error_code_enum<library::FileError> : std::true_type {};
