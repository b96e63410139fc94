#pragma once
// What a JPEG or PNG says of its picture before anything decodes it: its dimensions (a PNG's IHDR,
// a JPEG's frame header) and, of a JPEG, the EXIF orientation met on the way, whether its frame is
// progressive, how many components it has and where each of its scans begins. A decoder sizes its
// buffers by these numbers, and a file of a few hundred bytes can claim 65535 x 65535 pixels or ask
// for twenty thousand passes over the whole picture, so they are read and checked first.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "platform/header_reader.h"
#include "platform/sys_error.h"

namespace platform {

enum class PictureFormat { png, jpeg };

struct PictureHeader {
  PictureFormat format = PictureFormat::png;
  std::uint64_t width = 0;  // as stored, before any EXIF turn
  std::uint64_t height = 0;
  // JPEG: the EXIF orientation (1 to 8) of the first APP1 segment before the frame header.
  std::optional<unsigned> orientation;
  // JPEG: a progressive frame (SOF2, SOF6, SOF10, SOF14), decoded scan after scan over the whole
  // picture's coefficients.
  bool progressive = false;
  // JPEG: the frame's component count; 0 when its header is too short to say.
  unsigned components = 0;
};

// Why there are no dimensions: no header where the format puts it, or one that states a width or a
// height of 0.
enum class PictureHeaderProblem { unreadable, zero_size };

// The header of a picture whose format detection found; `reader` gives the file's head and, for a
// JPEG whose segments push the frame header past it, reads further. A PNG's IHDR lies in its first
// 24 bytes. A JPEG's segments are walked from its start marker by their lengths until the first
// frame header (SOF0 to SOF15 but DHT, JPG and DAC); a scan or the end marker before it, a segment
// that runs past the file, or one shorter than its length field allows leave it unreadable.
std::expected<PictureHeader, PictureHeaderProblem> read_picture_header(PictureFormat format, HeaderReader& reader);

// The scans of a JPEG as a decoder meets them: where each SOS marker begins, in file order.
// Segments are skipped by their lengths and entropy-coded data up to its next marker (stuffed FF 00
// bytes and restart markers are data), up to the end marker or the end of the file. The walk stops
// as soon as it has found `limit` + 1 scans, and `over_limit` says so.
struct JpegScans {
  std::vector<std::uint64_t> starts;
  bool over_limit = false;
};
SysResult<JpegScans> jpeg_scans(int fd, std::uint64_t size, std::size_t limit);

}  // namespace platform
