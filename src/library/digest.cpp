/*
 * Computes SHA-256 digests of a file by path, of an open descriptor or of bytes in memory, turning
 * platform errors into std::error_code.
 */
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "library/file_read.h"
#include "library/media_probe.h"
#include "platform/sha256.h"

namespace library {

namespace {

std::expected<void, std::error_code> rewind(int fd) {
  // A successful seek returns the new offset, which must be 0; a failure returns -1.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  auto digest = platform::sha256_hex_of_fd(file->fd.get());
  if (!digest) return std::unexpected(std::error_code(digest.error().code, std::system_category()));
  return std::move(*digest);
}

std::expected<std::string, std::error_code> sha256_open_file(int fd) {
  // Hashing starts at the beginning whatever the caller has read so far, and the second rewind
  // leaves the descriptor there for the next reader.
  if (auto moved = rewind(fd); !moved) return std::unexpected(moved.error());
  auto digest = platform::sha256_hex_of_fd(fd);
  if (!digest) return std::unexpected(std::error_code(digest.error().code, std::system_category()));
  if (auto moved = rewind(fd); !moved) return std::unexpected(moved.error());
  return std::move(*digest);
}

std::string sha256_bytes(std::string_view bytes) { return platform::sha256_hex(bytes); }

}  // namespace library
