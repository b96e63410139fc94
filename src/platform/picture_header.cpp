#include "platform/picture_header.h"

#include <cstring>
#include <string_view>

#include "platform/file_read.h"

namespace platform {

namespace {

std::unexpected<PictureHeaderProblem> unreadable() { return std::unexpected(PictureHeaderProblem::unreadable); }

std::expected<PictureHeader, PictureHeaderProblem> png_header(HeaderReader& reader) {
  auto ihdr = reader.view(16, 8);
  if (!ihdr || ihdr->size() < 8) return unreadable();
  PictureHeader header;
  header.width = big_endian(*ihdr, 0, 4);
  header.height = big_endian(*ihdr, 4, 4);
  if (header.width == 0 || header.height == 0) return std::unexpected(PictureHeaderProblem::zero_size);
  return header;
}

bool is_frame_header(unsigned char marker) {
  return (marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7) ||
         (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF);
}

bool is_progressive_frame(unsigned char marker) {
  return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// The EXIF orientation (1 to 8) of an APP1 segment whose data starts at `data` and runs `length`
// bytes; none when it is no EXIF segment or names no orientation.
std::optional<unsigned> exif_orientation(HeaderReader& reader, std::uint64_t data, std::uint64_t length) {
  auto signature = reader.view(data, 14);
  if (!signature || signature->size() < 14 || length < 14) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(signature->data()), 6) != std::string_view("Exif\0\0", 6)) {
    return std::nullopt;
  }
  const std::uint64_t tiff = data + 6;
  const std::uint64_t tiff_length = length - 6;
  const bool little = (*signature)[6] == 'I' && (*signature)[7] == 'I';
  if (!little && !((*signature)[6] == 'M' && (*signature)[7] == 'M')) return std::nullopt;
  const auto number = [little](Bytes bytes, std::size_t at, std::size_t count) {
    return little ? little_endian(bytes, at, count) : big_endian(bytes, at, count);
  };
  const std::uint64_t ifd = number(*signature, 10, 4);
  if (ifd > tiff_length || tiff_length - ifd < 2) return std::nullopt;
  auto count_bytes = reader.view(tiff + ifd, 2);
  if (!count_bytes || count_bytes->size() < 2) return std::nullopt;
  const std::uint64_t entries = number(*count_bytes, 0, 2);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = ifd + 2 + 12 * i;
    if (at > tiff_length || tiff_length - at < 12) return std::nullopt;
    auto entry = reader.view(tiff + at, 12);
    if (!entry || entry->size() < 12) return std::nullopt;
    if (number(*entry, 0, 2) != 0x0112) continue;
    if (number(*entry, 2, 2) != 3 || number(*entry, 4, 4) != 1) return std::nullopt;  // one SHORT
    const std::uint64_t orientation = number(*entry, 8, 2);
    if (orientation < 1 || orientation > 8) return std::nullopt;
    return static_cast<unsigned>(orientation);
  }
  return std::nullopt;
}

// The segments are walked by their lengths through the whole file, reading only their headers: a
// print photo's ICC profile or a camera's EXIF can push the frame header far past the head.
std::expected<PictureHeader, PictureHeaderProblem> jpeg_header(HeaderReader& reader) {
  const std::uint64_t n = reader.size();
  auto start = reader.view(0, 2);
  if (n <= 2 || !start || start->size() < 2 || (*start)[0] != 0xFF || (*start)[1] != 0xD8) return unreadable();
  std::optional<unsigned> orientation;
  std::uint64_t at = 2;
  for (;;) {
    // Fill bytes before the marker.
    auto block = reader.view(at, HeaderReader::max_view);
    if (!block || block->empty()) return unreadable();
    std::size_t fill = 0;
    while (fill < block->size() && (*block)[fill] == 0xFF) ++fill;
    if (fill == block->size()) {
      if (at + fill >= n) return unreadable();
      at += fill;
      continue;
    }
    const std::uint64_t marker_at = at + fill;
    const unsigned char marker = (*block)[fill];
    if (marker == 0xD9 || marker == 0xDA) return unreadable();
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at = marker_at + 1;
      continue;
    }
    auto segment = reader.view(marker_at, 9);
    if (!segment || segment->size() < 3) return unreadable();
    const std::uint64_t length = big_endian(*segment, 1, 2);
    if (length < 2 || length > n - marker_at - 1) return unreadable();
    if (is_frame_header(marker)) {
      if (length < 7 || segment->size() < 8) return unreadable();
      PictureHeader header;
      header.format = PictureFormat::jpeg;
      header.width = big_endian(*segment, 6, 2);
      header.height = big_endian(*segment, 4, 2);
      if (header.width == 0 || header.height == 0) return std::unexpected(PictureHeaderProblem::zero_size);
      header.orientation = orientation;
      header.progressive = is_progressive_frame(marker);
      if (length >= 8 && segment->size() >= 9) header.components = (*segment)[8];
      return header;
    }
    if (marker == 0xE1 && !orientation) orientation = exif_orientation(reader, marker_at + 3, length - 2);
    at = marker_at + 1 + length;
  }
}

// A file read front to back through a block of its own, for the walks that must see every byte
// of entropy-coded data.
class SequentialReader {
 public:
  SequentialReader(int fd, std::uint64_t size) : fd_(fd), size_(size), block_(block_size) {}

  // The byte at `offset`; none past the end.
  SysResult<std::optional<unsigned char>> at(std::uint64_t offset) {
    if (offset >= size_) return std::optional<unsigned char>();
    if (auto filled = fill(offset); !filled) return std::unexpected(filled.error());
    return std::optional<unsigned char>(block_[static_cast<std::size_t>(offset - block_offset_)]);
  }

  // The offset of the first 0xFF at or after `offset`; none before the end.
  SysResult<std::optional<std::uint64_t>> next_ff(std::uint64_t offset) {
    while (offset < size_) {
      if (auto filled = fill(offset); !filled) return std::unexpected(filled.error());
      const std::size_t from = static_cast<std::size_t>(offset - block_offset_);
      const void* found = std::memchr(block_.data() + from, 0xFF, block_length_ - from);
      if (found != nullptr) {
        return std::optional<std::uint64_t>(
            block_offset_ + static_cast<std::uint64_t>(static_cast<const unsigned char*>(found) - block_.data()));
      }
      offset = block_offset_ + block_length_;
    }
    return std::optional<std::uint64_t>();
  }

 private:
  static constexpr std::size_t block_size = 64 * 1024;

  SysResult<void> fill(std::uint64_t offset) {
    if (offset >= block_offset_ && offset - block_offset_ < block_length_) return {};
    auto got = read_up_to_at(fd_, offset, block_.data(), block_.size());
    if (!got) return std::unexpected(got.error());
    block_offset_ = offset;
    block_length_ = *got;
    if (block_length_ == 0) return std::unexpected(SysError{"pread", ENODATA});
    return {};
  }

  int fd_;
  std::uint64_t size_;
  std::vector<unsigned char> block_;
  std::uint64_t block_offset_ = 0;
  std::size_t block_length_ = 0;
};

}  // namespace

std::expected<PictureHeader, PictureHeaderProblem> read_picture_header(PictureFormat format, HeaderReader& reader) {
  return format == PictureFormat::png ? png_header(reader) : jpeg_header(reader);
}

SysResult<JpegScans> jpeg_scans(int fd, std::uint64_t size, std::size_t limit) {
  SequentialReader file(fd, size);
  JpegScans scans;
  bool in_scan = false;
  std::uint64_t at = 2;  // after the start marker
  for (;;) {
    // The next marker: an 0xFF, any fill bytes, then a code that is no stuffed zero (and, inside
    // entropy-coded data, no restart marker). Bytes between markers are skipped as a decoder skips
    // them, so no scan can hide behind stray bytes.
    auto ff = file.next_ff(at);
    if (!ff) return std::unexpected(ff.error());
    if (!*ff) return scans;
    std::uint64_t code_at = **ff + 1;
    std::optional<unsigned char> code;
    for (;;) {
      auto byte = file.at(code_at);
      if (!byte) return std::unexpected(byte.error());
      code = *byte;
      if (!code || *code != 0xFF) break;
      ++code_at;
    }
    if (!code) return scans;
    at = code_at + 1;
    if (*code == 0x00 || (in_scan && *code >= 0xD0 && *code <= 0xD7)) continue;
    if (*code == 0xD9) return scans;
    if (*code == 0x01 || (*code >= 0xD0 && *code <= 0xD8)) continue;
    auto high = file.at(at);
    if (!high) return std::unexpected(high.error());
    auto low = file.at(at + 1);
    if (!low) return std::unexpected(low.error());
    if (!*high || !*low) return scans;
    const std::uint64_t length = (static_cast<std::uint64_t>(**high) << 8) | **low;
    if (length < 2) return scans;
    if (*code == 0xDA) {
      scans.starts.push_back(code_at - 1);
      if (scans.starts.size() > limit) {
        scans.over_limit = true;
        return scans;
      }
    }
    in_scan = *code == 0xDA;
    at += length;
  }
}

}  // namespace platform
