#pragma once
// Random reads of a file through a window of 64 KiB. The MP4 and MP3 walks read thousands of
// small headers at increasing offsets; through the window that costs one system call per 64 KiB
// instead of one per header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sys_error.h"

namespace library {

class FileWindow {
 public:
  static constexpr std::size_t window_size = 64 * 1024;

  // `fd` is borrowed and must outlive the window; `size` is the file size the caller knows.
  FileWindow(int fd, std::uint64_t size);

  std::uint64_t size() const { return size_; }

  // Exactly `count` bytes at `offset`; a file that ends first gives ENODATA.
  platform::SysResult<void> read(std::uint64_t offset, void* out, std::size_t count);

 private:
  int fd_;
  std::uint64_t size_;
  std::vector<unsigned char> buffer_;
  std::uint64_t buffer_offset_ = 0;
  std::size_t buffer_length_ = 0;
};

// The headers of a file walked by lengths (JPEG segments, RIFF chunks, the frame after an ID3v2
// tag): bytes inside the head that detection read come from it; bytes past it are read from the
// file, a few at a time and at most `budget` times, so a walk never reads media data and a file
// of a million tiny chunks costs no more than a bounded number of reads.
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

}  // namespace library
