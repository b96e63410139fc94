/*
 * Splits a byte range of a file into its ISO boxes, one level at a time, and uses that to tell
 * whether a track is video by descending from trak through mdia to hdlr. Only headers are read,
 * and children are found by parsing a box's payload range again.
 */
#include "library/media_formats.h"

#include <cstring>

namespace library {

namespace {

constexpr std::size_t max_boxes_per_level = 1'000'000;

}  // namespace

std::expected<std::vector<IsoBox>, std::string> parse_iso_boxes(FileWindow& file, std::uint64_t start,
                                                                std::uint64_t end) {
  if (start > end) return std::unexpected(std::string("misaligned ISO boxes"));
  std::vector<IsoBox> boxes;
  std::uint64_t at = start;
  while (at < end) {
    const std::uint64_t remaining = end - at;
    // A header takes at least 8 bytes, and the cap bounds the memory that a file full of tiny
    // boxes can claim.
    if (remaining < 8 || boxes.size() >= max_boxes_per_level) {
      return std::unexpected(std::string("invalid ISO box boundary"));
    }
    unsigned char header[16];
    if (auto read = file.read(at, header, 8); !read) return std::unexpected(read.error().message());
    const std::uint64_t size32 = big_endian(Bytes(header), 0, 4);
    std::uint64_t size = size32;
    std::uint64_t header_length = 8;
    // Size 1 means that the real size is in the 8 bytes after the type; size 0 means that the box
    // runs to the end of the range.
    if (size32 == 1) {
      if (remaining < 16) return std::unexpected(std::string("truncated extended ISO box"));
      if (auto read = file.read(at + 8, header + 8, 8); !read) return std::unexpected(read.error().message());
      size = big_endian(Bytes(header), 8, 8);
      header_length = 16;
    } else if (size32 == 0) {
      size = remaining;
    }
    // With 32 bytes remaining, a size of 40 would pass the end and a size of 4 would not cover its
    // own header.
    if (size > remaining || size < header_length) return std::unexpected(std::string("invalid ISO box length"));
    const std::uint64_t box_end = at + size;  // size <= remaining: no overflow
    if (box_end <= at) return std::unexpected(std::string("non-advancing ISO box"));
    IsoBox box;
    box.start = at + header_length;
    box.end = box_end;
    std::memcpy(box.type.data(), header + 4, 4);
    boxes.push_back(box);
    at = box_end;
  }
  if (at != end) return std::unexpected(std::string("misaligned ISO boxes"));
  return boxes;
}

bool iso_track_is_video(FileWindow& file, const IsoBox& trak) {
  auto children = parse_iso_boxes(file, trak.start, trak.end);
  if (!children) return false;
  for (const IsoBox& mdia : *children) {
    if (!mdia.is("mdia")) continue;
    auto parts = parse_iso_boxes(file, mdia.start, mdia.end);
    if (!parts) continue;
    for (const IsoBox& hdlr : *parts) {
      // The handler type follows 4 bytes of version and flags and 4 more bytes, so it fills
      // payload bytes 8 to 11 and needs 12.
      if (!hdlr.is("hdlr") || hdlr.payload_size() < 12) continue;
      char handler[4];
      if (!file.read(hdlr.start + 8, handler, 4)) continue;
      if (std::string_view(handler, 4) == "vide") return true;
    }
  }
  return false;
}

}  // namespace library
