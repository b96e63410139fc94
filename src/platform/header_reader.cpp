/*
 * Serves small views of a file from the caller's head where it covers them, else from a 32-byte
 * buffer that is refilled by a budgeted read at the wanted offset.
 */
#include "platform/header_reader.h"

#include <algorithm>

#include "platform/file_read.h"

namespace platform {

HeaderReader::HeaderReader(std::string_view head, int fd, std::uint64_t size, int budget)
    : head_(reinterpret_cast<const unsigned char*>(head.data()), head.size()), fd_(fd), size_(size), budget_(budget) {}

std::optional<std::span<const unsigned char>> HeaderReader::view(std::uint64_t offset, std::size_t count) {
  if (offset > size_ || count > max_view) return std::nullopt;
  // The check above keeps this subtraction from wrapping; with size 100, offset 90 and count 32,
  // `wanted` is 10.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  if (offset <= head_.size() && head_.size() - offset >= wanted) {
    return head_.subspan(static_cast<std::size_t>(offset), wanted);
  }
  // The last read past the head often holds the next view too (a marker and its segment length).
  if (offset >= buffer_offset_ && offset - buffer_offset_ <= buffer_length_ &&
      buffer_length_ - (offset - buffer_offset_) >= wanted) {
    return std::span<const unsigned char>(buffer_).subspan(static_cast<std::size_t>(offset - buffer_offset_), wanted);
  }
  if (budget_ <= 0) return std::nullopt;
  // Charged before the read, so a failed read also uses up budget.
  --budget_;
  // Asks for a full buffer whatever `count` is: 4 bytes viewed at 9000 also load 9004 to 9031 for
  // later calls.
  const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(max_view, size_ - offset));
  auto got = read_up_to_at(fd_, offset, buffer_.data(), ask);
  if (!got || *got < wanted) {
    // The read may have overwritten part of the buffer, so its old offset no longer describes the
    // bytes.
    buffer_length_ = 0;
    return std::nullopt;
  }
  buffer_offset_ = offset;
  buffer_length_ = *got;
  return std::span<const unsigned char>(buffer_).first(wanted);
}

}  // namespace platform
