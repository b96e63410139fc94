#pragma once
// The headers of a file walked by their lengths (JPEG segments, RIFF chunks, the frame after an
// ID3v2 tag): bytes inside the head that the caller read already come from it; bytes past it are
// read from the file, a few at a time and at most `budget` times, so a walk never reads media data
// and a file of a million tiny segments costs no more than a bounded number of reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

using Bytes = std::span<const unsigned char>;

inline Bytes bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// `count` bytes (at most 8) at `at`, which the caller has checked to lie inside `bytes`.
inline std::uint64_t big_endian(Bytes bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
  return value;
}
inline std::uint64_t little_endian(Bytes bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[at + i - 1];
  return value;
}

class HeaderReader {
 public:
  static constexpr std::size_t max_view = 32;
  static constexpr int default_budget = 64;

  // `head` and `fd` are borrowed; `head` is the file's first bytes, `size` the file size.
  HeaderReader(std::string_view head, int fd, std::uint64_t size, int budget = default_budget);

  std::uint64_t size() const { return size_; }

  // The `count` bytes (at most `max_view`) at `offset`, fewer where the file ends first; none when
  // the offset lies beyond the file, a read fails, or the reads past the head are spent. The
  // bytes stay valid until the next call.
  std::optional<std::span<const unsigned char>> view(std::uint64_t offset, std::size_t count);

 private:
  std::span<const unsigned char> head_;
  int fd_;
  std::uint64_t size_;
  int budget_;
  std::array<unsigned char, max_view> buffer_{};
  std::uint64_t buffer_offset_ = 0;
  std::size_t buffer_length_ = 0;
};

}  // namespace platform
