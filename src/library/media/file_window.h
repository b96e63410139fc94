#pragma once
// Random reads of a file through a window of 64 KiB. The MP4 and MP3 walks read thousands of
// small headers at increasing offsets; through the window that costs one system call per 64 KiB
// instead of one per header.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/header_reader.h"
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

// The headers walked by lengths through a file (JPEG segments, RIFF chunks) use the platform's reader.
using platform::HeaderReader;

}  // namespace library
