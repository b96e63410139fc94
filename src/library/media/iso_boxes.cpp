#include "library/media/media_formats.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <algorithm>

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
    if (remaining < 8 || boxes.size() >= max_boxes_per_level) {
      return std::unexpected(std::string("invalid ISO box boundary"));
    }
    unsigned char header[16];
    if (auto read = file.read(at, header, 8); !read) return std::unexpected(read.error().message());
    const std::uint64_t size32 = big_endian(Bytes(header), 0, 4);
    std::uint64_t size = size32;
    std::uint64_t header_length = 8;
    if (size32 == 1) {
      if (remaining < 16) return std::unexpected(std::string("truncated extended ISO box"));
      if (auto read = file.read(at + 8, header + 8, 8); !read) return std::unexpected(read.error().message());
      size = big_endian(Bytes(header), 8, 8);
      header_length = 16;
    } else if (size32 == 0) {
      size = remaining;
    }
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
      if (!hdlr.is("hdlr") || hdlr.payload_size() < 12) continue;
      char handler[4];
      if (!file.read(hdlr.start + 8, handler, 4)) continue;
      if (std::string_view(handler, 4) == "vide") return true;
    }
  }
  return false;
}

const IsoBox* first_iso_box(const std::vector<IsoBox>& boxes, std::string_view type) {
  for (const auto& box : boxes) {
    if (box.is(type)) return &box;
  }
  return nullptr;
}

std::optional<std::uint64_t> iso_box_value(FileWindow& file, const IsoBox& box, std::uint64_t offset,
                                           std::size_t count) {
  if (count > 8 || offset > box.payload_size() || box.payload_size() - offset < count) return std::nullopt;
  unsigned char bytes[8];
  if (!file.read(box.start + offset, bytes, count)) return std::nullopt;
  return big_endian(Bytes(bytes, count), 0, count);
}

namespace {

// Flags of the fragment boxes (ISO/IEC 14496-12, 8.8.7 and 8.8.8): which optional fields follow.
constexpr std::uint64_t tfhd_base_data_offset = 0x000001;
constexpr std::uint64_t tfhd_sample_description_index = 0x000002;
constexpr std::uint64_t tfhd_default_sample_duration = 0x000008;
constexpr std::uint64_t trun_data_offset = 0x000001;
constexpr std::uint64_t trun_first_sample_flags = 0x000004;
constexpr std::uint64_t trun_sample_duration = 0x000100;
constexpr std::uint64_t trun_sample_fields = 0x000F00;  // duration, size, flags, composition offset

// A value of a full box whose field sits at one offset in version 0 and another in version 1.
std::optional<std::uint64_t> versioned_value(FileWindow& file, const IsoBox& box, std::uint64_t offset0,
                                             std::uint64_t offset1, std::size_t count0, std::size_t count1) {
  auto version = iso_box_value(file, box, 0, 1);
  if (!version) return std::nullopt;
  return *version == 1 ? iso_box_value(file, box, offset1, count1) : iso_box_value(file, box, offset0, count0);
}

// A sum of durations that refuses to wrap: a damaged table gives no duration, never a small one.
bool add_duration(std::uint64_t& total, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint64_t>::max() - total) return false;
  total += value;
  return true;
}

// The sample durations of one `trun`, in the track's timescale; `fallback` is the default of the
// `tfhd` or `trex` for runs that list no durations of their own.
std::optional<std::uint64_t> run_duration(FileWindow& file, const IsoBox& trun, std::optional<std::uint64_t> fallback) {
  auto flags = iso_box_value(file, trun, 1, 3);
  auto count = iso_box_value(file, trun, 4, 4);
  if (!flags || !count) return std::nullopt;
  if ((*flags & trun_sample_duration) == 0) {
    if (!fallback) return std::nullopt;
    return *count * *fallback;  // two 32-bit values: no overflow
  }
  std::uint64_t at = 8;
  if (*flags & trun_data_offset) at += 4;
  if (*flags & trun_first_sample_flags) at += 4;
  const std::uint64_t entry = 4 * static_cast<std::uint64_t>(std::popcount(*flags & trun_sample_fields));
  // Every entry must lie in the box before any is read: a count of four billion in a small box is
  // a damaged table, not four billion reads.
  if (at > trun.payload_size() || (trun.payload_size() - at) / entry < *count) return std::nullopt;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < *count; ++i, at += entry) {
    auto duration = iso_box_value(file, trun, at, 4);
    if (!duration || !add_duration(total, *duration)) return std::nullopt;
  }
  return total;
}

// The durations that one `traf` gives for the track `track_id` (0 when it belongs to another
// track), or none when its tables cannot be read.
std::optional<std::uint64_t> fragment_duration(FileWindow& file, const IsoBox& traf, std::uint64_t track_id,
                                               std::optional<std::uint64_t> track_default) {
  auto children = parse_iso_boxes(file, traf.start, traf.end);
  if (!children) return std::nullopt;
  const IsoBox* tfhd = first_iso_box(*children, "tfhd");
  if (tfhd == nullptr) return std::nullopt;
  auto flags = iso_box_value(file, *tfhd, 1, 3);
  auto id = iso_box_value(file, *tfhd, 4, 4);
  if (!flags || !id) return std::nullopt;
  if (*id != track_id) return 0;
  std::optional<std::uint64_t> fallback = track_default;
  std::uint64_t at = 8;
  if (*flags & tfhd_base_data_offset) at += 8;
  if (*flags & tfhd_sample_description_index) at += 4;
  if (*flags & tfhd_default_sample_duration) {
    fallback = iso_box_value(file, *tfhd, at, 4);
    if (!fallback) return std::nullopt;
  }
  std::uint64_t total = 0;
  for (const IsoBox& trun : *children) {
    if (!trun.is("trun")) continue;
    auto duration = run_duration(file, trun, fallback);
    if (!duration || !add_duration(total, *duration)) return std::nullopt;
  }
  return total;
}

// The sum of the sample durations in a track's `stts` (ISO/IEC 14496-12, 8.6.1.2): 0 when the track
// has no sample table, none when the table is damaged.
std::optional<std::uint64_t> table_duration(FileWindow& file, const std::vector<IsoBox>& media) {
  std::vector<IsoBox> boxes = media;
  for (std::string_view step : {"minf", "stbl"}) {
    const IsoBox* inner = first_iso_box(boxes, step);
    if (inner == nullptr) return 0;
    auto children = parse_iso_boxes(file, inner->start, inner->end);
    if (!children) return std::nullopt;
    boxes = std::move(*children);
  }
  const IsoBox* stts = first_iso_box(boxes, "stts");
  if (stts == nullptr) return 0;
  auto count = iso_box_value(file, *stts, 4, 4);
  if (!count || (stts->payload_size() - 8) / 8 < *count) return std::nullopt;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto samples = iso_box_value(file, *stts, 8 + 8 * i, 4);
    auto delta = iso_box_value(file, *stts, 12 + 8 * i, 4);
    if (!samples || !delta || !add_duration(total, *samples * *delta)) return std::nullopt;  // 32 x 32 bits
  }
  return total;
}

// One track's length in seconds: its samples in `moov` and its runs in the fragments.
std::optional<double> track_duration(FileWindow& file, const std::vector<IsoBox>& top,
                                     const std::vector<IsoBox>& extends, const IsoBox& trak) {
  auto track = parse_iso_boxes(file, trak.start, trak.end);
  if (!track) return std::nullopt;
  const IsoBox* tkhd = first_iso_box(*track, "tkhd");
  const IsoBox* mdia = first_iso_box(*track, "mdia");
  if (tkhd == nullptr || mdia == nullptr) return std::nullopt;
  auto track_id = versioned_value(file, *tkhd, 12, 20, 4, 4);
  auto media = parse_iso_boxes(file, mdia->start, mdia->end);
  if (!track_id || !media) return std::nullopt;
  const IsoBox* mdhd = first_iso_box(*media, "mdhd");
  if (mdhd == nullptr) return std::nullopt;
  auto track_timescale = versioned_value(file, *mdhd, 12, 20, 4, 4);
  if (!track_timescale || *track_timescale == 0) return std::nullopt;

  std::optional<std::uint64_t> track_default;
  for (const IsoBox& trex : extends) {
    if (trex.is("trex") && iso_box_value(file, trex, 4, 4) == track_id) {
      track_default = iso_box_value(file, trex, 12, 4);
      break;
    }
  }

  auto total = table_duration(file, *media);
  if (!total) return std::nullopt;
  for (const IsoBox& moof : top) {
    if (!moof.is("moof")) continue;
    auto fragments = parse_iso_boxes(file, moof.start, moof.end);
    if (!fragments) return std::nullopt;
    for (const IsoBox& traf : *fragments) {
      if (!traf.is("traf")) continue;
      auto part = fragment_duration(file, traf, *track_id, track_default);
      if (!part || !add_duration(*total, *part)) return std::nullopt;
    }
  }
  const double seconds = static_cast<double>(*total) / static_cast<double>(*track_timescale);
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

}  // namespace

std::optional<double> iso_fragmented_duration(FileWindow& file, const std::vector<IsoBox>& top, const IsoBox& mvex,
                                              std::uint64_t timescale, const std::vector<IsoBox>& moov) {
  auto extends = parse_iso_boxes(file, mvex.start, mvex.end);
  if (!extends) return std::nullopt;
  // The fragment duration of the whole movie, when the writer knew it.
  if (const IsoBox* mehd = first_iso_box(*extends, "mehd"); mehd != nullptr && timescale != 0) {
    if (auto duration = versioned_value(file, *mehd, 4, 4, 4, 8); duration && *duration != 0) {
      const double value = static_cast<double>(*duration) / static_cast<double>(timescale);
      if (std::isfinite(value)) return value;
    }
  }
  double longest = 0;
  for (const IsoBox& trak : moov) {
    if (!trak.is("trak")) continue;
    auto seconds = track_duration(file, top, *extends, trak);
    if (!seconds) return std::nullopt;
    longest = std::max(longest, *seconds);
  }
  if (longest <= 0) return std::nullopt;
  return longest;
}

}  // namespace library
