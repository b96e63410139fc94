#pragma once
// Pictures for the tests of picture headers and previews, made at test time by ImageMagick and
// exiftool, and the hostile forms a few bytes of a real file become: a header that states another
// size, and a progressive JPEG with thousands of empty scans.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace platform::testing {

inline void run_tool(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// `convert -size <size> <fill> [options] <path>`.
inline void make_picture(const std::filesystem::path& path, const std::string& size, const std::string& fill,
                         const std::string& options = "-quality 90") {
  run_tool("convert -size " + size + " '" + fill + "' " + options + " '" + path.string() + "'");
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void put_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void put_big_endian(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * (count - 1 - i))) & 0xFF);
}

inline std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A clip of `size` made by ffmpeg (testsrc2 with a magenta frame, so a turned picture shows it),
// stored with `rotation` degrees in its track header's matrix as a phone stores a portrait shot.
inline void make_clip(const std::filesystem::path& path, const std::string& size, int rotation = 0) {
  run_tool("ffmpeg -v error -y -f lavfi -i 'testsrc2=s=" + size + ":d=1:r=10' -pix_fmt yuv420p -c:v libx264 '" +
           path.string() + "'");
  if (rotation != 0) {
    run_tool("exiftool -q -overwrite_original -Rotation=" + std::to_string(rotation) + " '" + path.string() + "'");
  }
}

// A PNG whose IHDR states `width` x `height`, its CRC made right, so a decoder believes it.
inline std::string png_stating(std::string png, std::uint32_t width, std::uint32_t height) {
  put_big_endian(png, 16, width, 4);
  put_big_endian(png, 20, height, 4);
  put_big_endian(png, 29, crc32_of(std::string_view(png).substr(12, 17)), 4);
  return png;
}

// The offset of the first marker `code` of a JPEG made by ImageMagick (no EXIF, so no stray byte
// pair before its frame header looks like one).
inline std::size_t marker_at(std::string_view jpeg, unsigned char code, std::size_t from = 2) {
  const std::array<char, 2> marker{'\xFF', static_cast<char>(code)};
  return jpeg.find(std::string_view(marker.data(), 2), from);
}

// A JPEG whose first frame header (baseline or progressive) states `width` x `height`.
inline std::string jpeg_stating(std::string jpeg, std::uint16_t width, std::uint16_t height) {
  std::size_t frame = std::min(marker_at(jpeg, 0xC0), marker_at(jpeg, 0xC2));
  put_big_endian(jpeg, frame + 5, height, 2);
  put_big_endian(jpeg, frame + 7, width, 2);
  return jpeg;
}

// A progressive JPEG with `extra` empty scans before its end marker: copies of its last scan's
// header with no data after them, which a decoder accepts (warning of a short scan) and answers
// with one more pass over the whole picture each.
inline std::string with_empty_scans(const std::string& jpeg, std::size_t extra) {
  std::size_t last = std::string::npos;
  for (std::size_t at = marker_at(jpeg, 0xDA); at != std::string::npos; at = marker_at(jpeg, 0xDA, at + 2)) last = at;
  const std::size_t length = (static_cast<unsigned char>(jpeg[last + 2]) << 8) |
                             static_cast<unsigned char>(jpeg[last + 3]);
  const std::string scan = jpeg.substr(last, 2 + length);
  std::string out = jpeg.substr(0, jpeg.size() - 2);
  out.reserve(jpeg.size() + extra * scan.size());
  for (std::size_t i = 0; i < extra; ++i) out += scan;
  out += "\xFF\xD9";
  return out;
}

}  // namespace platform::testing
