#include "platform/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

namespace platform {

namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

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
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[value[i] >> 4]);
    hex.push_back(digits[value[i] & 0x0F]);
  }
  return hex;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Context context = new_context();
  update(context.get(), bytes.data(), bytes.size());
  return finish(context.get());
}

std::expected<std::string, std::error_code> sha256_hex_of_fd(int fd, std::size_t read_size) {
  Context context = new_context();
  std::vector<unsigned char> buffer(std::max(read_size, minimum_read_size));
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (got == 0) break;
    update(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  return finish(context.get());
}

}  // namespace platform
