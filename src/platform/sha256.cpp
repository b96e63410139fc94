/*
 * Streams bytes through an OpenSSL digest context and gives back the SHA-256 as lower-case hex.
 * Each hash draws a fresh context, feeds it in one or more pieces and finishes it once, so calls
 * share no state. The two descriptor loops differ in where they read from, the plain system call
 * or the passed FileOps, and both count the bytes they hash.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "platform/owned_ptr.h"
#include "platform/text.h"

namespace platform {

namespace {

using Context = OwnedPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Floor for the read buffer: a smaller `read_size`, zero included, is raised to 65536. With an
// empty buffer, read would return 0 and the loop would take that for the end of the file.
constexpr std::size_t minimum_read_size = 64 * 1024;

// EVP fails only when it cannot allocate or the provider is missing; neither leaves a digest to
// return, and both mean the process is already unusable.
Context new_context() {
  Context context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  return context;
}

void update(EVP_MD_CTX* context, const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context, data, size) != 1) throw std::bad_alloc();
}

std::string finish(EVP_MD_CTX* context) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, value, &length) != 1) throw std::bad_alloc();
  // SHA-256 sets `length` to 32, so 32 bytes of the larger array become 64 digits and the unset
  // rest is left out.
  return hex_lower(std::span<const unsigned char>(value, length));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Context context = new_context();
  update(context.get(), bytes.data(), bytes.size());
  return finish(context.get());
}

SysResult<FdDigest> sha256_of_fd(int fd, std::size_t read_size) {
  Context context = new_context();
  std::vector<unsigned char> buffer(std::max(read_size, minimum_read_size));
  FdDigest digest;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("read"));
    }
    // A short read goes round again; zero is the end.
    if (got == 0) break;
    update(context.get(), buffer.data(), static_cast<std::size_t>(got));
    digest.bytes += static_cast<std::uint64_t>(got);
  }
  digest.hex = finish(context.get());
  return digest;
}

SysResult<FdDigest> sha256_of_fd(FileOps& ops, int fd, std::size_t read_size) {
  Context context = new_context();
  std::vector<char> buffer(std::max(read_size, minimum_read_size));
  FdDigest digest;
  for (;;) {
    auto got = ops.read(fd, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    update(context.get(), buffer.data(), *got);
    digest.bytes += *got;
  }
  digest.hex = finish(context.get());
  return digest;
}

SysResult<std::string> sha256_hex_of_fd(int fd, std::size_t read_size) {
  auto digest = sha256_of_fd(fd, read_size);
  if (!digest) return std::unexpected(digest.error());
  return std::move(digest->hex);
}

}  // namespace platform
