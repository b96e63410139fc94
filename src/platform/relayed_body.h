#pragma once
// The bound of an answer body that a service relay keeps whole in memory on its way to the page.
// Media transfers stream through a sink and are not bound by it; a relayed answer that outgrows it
// is refused (at its head when its declared length already does, else as its body arrives), so a
// lying or endless answer cannot take the machine's memory.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/http_client.h"
#include "platform/text.h"

namespace platform {

inline constexpr std::uint64_t max_relayed_body = 256ull * 1024 * 1024;

// The detail of the refusal, after the relay's own code.
inline std::string relayed_body_too_large_text() {
  return "the answer body is larger than " + std::to_string(max_relayed_body / (1024 * 1024)) + " MiB";
}

// The length an answer's head declares: its first Content-Length that is a plain decimal number.
inline std::optional<std::uint64_t> declared_content_length(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (!ascii_iequals(name, "content-length")) continue;
    std::uint64_t length = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
    if (parsed.ec == std::errc() && parsed.ptr == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

// Whether an answer with this status carries a body at all: a 204 or a 304 announces a length that
// no body follows.
inline bool status_has_body(std::uint16_t status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace platform
