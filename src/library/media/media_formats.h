#pragma once
// Readers of the container structures that media probing walks: ISO base media boxes (MP4),
// EBML elements (WebM) and MPEG audio frame headers (MP3). Every size and offset is checked
// against the range it must lie in before it is added to anything, so a damaged file gives a
// failure, never an overflow or a read outside the file.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/media/file_window.h"

namespace library {

// ---- Bytes -------------------------------------------------------------------------------------

using platform::big_endian;
using platform::Bytes;
using platform::bytes_of;
using platform::little_endian;

// ---- ISO base media boxes ----------------------------------------------------------------------

struct IsoBox {
  std::uint64_t start = 0;  // first payload byte, after the 8- or 16-byte header
  std::uint64_t end = 0;    // one past the box's last byte
  std::array<char, 4> type{};

  bool is(std::string_view four) const { return std::string_view(type.data(), type.size()) == four; }
  std::uint64_t payload_size() const { return end - start; }
};

// The boxes that exactly tile [start, end) of the file, or the reader's failure text ("invalid ISO
// box boundary", "invalid ISO box length", …, or the system's text of a failed read).
std::expected<std::vector<IsoBox>, std::string> parse_iso_boxes(FileWindow& file, std::uint64_t start,
                                                                std::uint64_t end);

// True when some `mdia` child of the `trak` box holds an `hdlr` whose handler type is "vide". Any
// read or parse problem counts as no video track.
bool iso_track_is_video(FileWindow& file, const IsoBox& trak);

// The first box of `type` among `boxes`, or null.
const IsoBox* first_iso_box(const std::vector<IsoBox>& boxes, std::string_view type);

// `count` big-endian bytes (at most 8) at `offset` of the box's payload; none when they do not lie
// inside the box or cannot be read.
std::optional<std::uint64_t> iso_box_value(FileWindow& file, const IsoBox& box, std::uint64_t offset,
                                           std::size_t count);

// The duration in seconds of a fragmented movie (one whose `moov` holds `mvex`): the `mehd` of
// `mvex` when it gives one (in the movie's `timescale`), else the longest track, each track's
// samples in `moov` (its `stts`) plus its runs in every `moof` (`tfhd` and `trex` defaults, `trun`
// entries), in that track's own `mdhd` timescale. `moov` lists the children of the movie box.
// Reads box headers and sample tables only; none when a track's tables cannot be read or no
// track lasts longer than 0.
std::optional<double> iso_fragmented_duration(FileWindow& file, const std::vector<IsoBox>& top, const IsoBox& mvex,
                                              std::uint64_t timescale, const std::vector<IsoBox>& moov);

// ---- EBML elements ---------------------------------------------------------------------------

struct EbmlElement {
  std::uint64_t end = 0;
  std::uint64_t id = 0;  // the identifier's bytes with its length marker, e.g. 0x1A45DFA3
  std::uint64_t data_start = 0;
};

// One element header at `at`: identifier and size, both inside `bytes`. `size` is none when all
// its value bits are set (the "unknown" size of a streamed Segment or Cluster).
struct EbmlHeader {
  std::uint64_t id = 0;
  std::uint64_t data_start = 0;
  std::optional<std::uint64_t> size;
};
std::optional<EbmlHeader> ebml_header(std::span<const unsigned char> bytes, std::uint64_t at);

// The elements of known size that exactly tile [start, end) of `bytes`, or none.
std::optional<std::vector<EbmlElement>> ebml_children(std::span<const unsigned char> bytes, std::uint64_t start,
                                                      std::uint64_t end);
// An element's data as a big-endian unsigned integer of 1 to 8 bytes.
std::optional<std::uint64_t> ebml_uint(std::span<const unsigned char> bytes, const EbmlElement& element);
// An element's data as a big-endian float of 4 or 8 bytes.
std::optional<double> ebml_float(std::span<const unsigned char> bytes, const EbmlElement& element);
// An element's data as a String: trailing null octets are padding, not part of the value (RFC 8794,
// 7.4), and GStreamer's muxer writes the DocType "webm" with one.
std::optional<std::string_view> ebml_string(std::span<const unsigned char> bytes, const EbmlElement& element);

// ---- MPEG audio frames -------------------------------------------------------------------------

struct Mp3Frame {
  std::uint32_t length = 0;  // bytes, header included
  std::uint32_t sample_rate = 0;
  std::uint32_t samples = 0;  // per frame
  std::uint32_t channels = 0;
};

// Where the first frame begins after an ID3v2 tag, from the tag's first ten bytes (its header
// with the seven-bit size in bytes 6 to 9); none when a size byte has its top bit set.
std::optional<std::uint64_t> id3_tag_end(std::span<const unsigned char, 10> tag);

// The frame that the four header bytes describe (MPEG-1, -2 and -2.5, layers I to III), or none
// when they are no valid header.
std::optional<Mp3Frame> parse_mp3_frame(std::span<const unsigned char, 4> header);

}  // namespace library
