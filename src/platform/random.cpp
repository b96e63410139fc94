/*
 * Fills a buffer from the kernel's random source and returns it as hexadecimal text.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/text.h"

namespace platform {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // A read may fall short: after 10 of 32 bytes, the next asks for 22.
    const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return hex_lower(buffer);
}

}  // namespace platform
