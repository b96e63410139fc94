/*
 * Serves small reads at arbitrary offsets from one buffered stretch of the file, so walking
 * through headers does not cost a system read each time.
 */
#include "library/media/file_window.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/file_read.h"

namespace library {

FileWindow::FileWindow(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

platform::SysResult<void> FileWindow::read(std::uint64_t offset, void* out, std::size_t count) {
  if (count == 0) return {};
  if (count > window_size) return platform::read_exact_at(fd_, offset, out, count);
  // Written as differences so that a huge offset cannot overflow. With 100 bytes buffered from
  // 1000, 8 bytes at 1092 fit, but at 1093 they force a refill.
  const bool inside = offset >= buffer_offset_ && offset - buffer_offset_ <= buffer_length_ &&
                      buffer_length_ - (offset - buffer_offset_) >= count;
  if (!inside) {
    buffer_.resize(window_size);
    auto got = platform::read_up_to_at(fd_, offset, buffer_.data(), buffer_.size());
    if (!got) {
      // Emptying the window keeps later reads from being served out of a failed refill.
      buffer_length_ = 0;
      return std::unexpected(got.error());
    }
    buffer_offset_ = offset;
    buffer_length_ = *got;
    if (buffer_length_ < count) return std::unexpected(platform::SysError{"pread", ENODATA});
  }
  std::memcpy(out, buffer_.data() + (offset - buffer_offset_), count);
  return {};
}

}  // namespace library
