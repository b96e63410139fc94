#pragma once
// SHA-256 over OpenSSL's EVP interface, written as 64 lower-case hexadecimal digits: of bytes in
// memory, and of an open descriptor read to its end. The asset library's checksums, versions and
// lock names and the project upload's digests all come from here.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <cstdint>

#include "platform/file_ops.h"
#include "platform/sys_error.h"

namespace platform {

// Bytes per read when hashing a descriptor: large enough that the system calls cost little next
// to the digest, small enough to stay in the processor's cache.
inline constexpr std::size_t sha256_read_size = 64 * 1024;

// The digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

struct FdDigest {
  std::string hex;
  std::uint64_t bytes = 0;  // how many bytes were read and hashed
};

// The digest of everything from the descriptor's current offset to its end, read in chunks of
// `read_size` bytes (never fewer than 64 KiB). The offset is left at the end.
// A failed read is the error; EINTR is retried.
SysResult<FdDigest> sha256_of_fd(int fd, std::size_t read_size = sha256_read_size);
SysResult<std::string> sha256_hex_of_fd(int fd, std::size_t read_size = sha256_read_size);
// The same, reading through `ops`, so that a test twin sees (and can fail) every read.
SysResult<FdDigest> sha256_of_fd(FileOps& ops, int fd, std::size_t read_size = sha256_read_size);

}  // namespace platform
