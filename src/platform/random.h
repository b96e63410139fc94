#pragma once
// Secrets made on the spot: the media server's token, the bridge's byte-list handles. They come
// from the kernel's random source; a process that cannot read it must not hand out guessable
// secrets, so it stops.

#include <cstddef>
#include <string>

namespace platform {

// `bytes` random bytes as lower-case hexadecimal (twice as many characters).
[[nodiscard]] std::string random_hex(std::size_t bytes);

}  // namespace platform
