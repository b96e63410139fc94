/*
 * Computes SHA-256 digests as hex text from a path, an open descriptor or bytes in memory, the
 * last on a thread of its own where possible.
 */
#include <unistd.h>

#include <system_error>
#include <utility>

#include "platform/file_read.h"
#include "library/media/media_probe.h"
#include "platform/sha256.h"

namespace library {

namespace {

platform::SysResult<void> rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(platform::last_error("lseek"));
  return {};
}

}  // namespace

platform::SysResult<std::string> sha256_file(const std::filesystem::path& path, platform::FileOps& ops) {
  auto file = platform::open_regular_file(path, ops);
  if (!file) return std::unexpected(file.error());
  return platform::sha256_hex_of_fd(file->fd.get());
}

platform::SysResult<std::string> sha256_open_file(int fd) {
  if (auto moved = rewind(fd); !moved) return std::unexpected(moved.error());
  auto digest = platform::sha256_hex_of_fd(fd);
  if (!digest) return std::unexpected(digest.error());
  // The second rewind lets the caller read the descriptor from the start again; if it fails, the
  // digest is dropped and the error returned.
  if (auto moved = rewind(fd); !moved) return std::unexpected(moved.error());
  return std::move(*digest);
}

// The task holds only a view, so the bytes must outlive it. If no thread can be started, the
// digest is computed when the future is waited on.
std::future<std::string> sha256_bytes_beside(std::string_view bytes) {
  const auto digest = [bytes] { return platform::sha256_hex(bytes); };
  try {
    return std::async(std::launch::async, digest);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, digest);
  }
}

}  // namespace library
