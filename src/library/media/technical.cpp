// The technical object of detected content. PNG, WebM and presets are read from the head that
// detection kept; JPEG segments and WAV chunks start in the head and are walked on through the
// file by their lengths; MP3 and MP4 are walked through the file by offsets. Only headers are
// read, never the media data.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "library/error_codes.h"
#include "library/media/file_window.h"
#include "library/media/media_formats.h"
#include "library/media/media_probe.h"
#include "platform/picture_header.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// A failure of the technical probe: its message, or the message with the lower-level cause.
struct ProbeFailure {
  std::string message;
};
using Probe = std::expected<void, ProbeFailure>;

std::unexpected<ProbeFailure> fail(std::string message) { return std::unexpected(ProbeFailure{std::move(message)}); }
std::unexpected<ProbeFailure> fail(std::string_view phrase, std::string_view cause) {
  return fail(domain::with_cause(phrase, cause));
}

// ---- Images ------------------------------------------------------------------------------------

// The dimensions come from the platform's header reader, the one the card previews check before
// they decode anything.
Probe png_members(HeaderReader& reader, json::Object& out) {
  auto header = platform::read_picture_header(platform::PictureFormat::png, reader);
  if (!header && header.error() == platform::PictureHeaderProblem::zero_size) return fail("PNGの画像寸法が不正です。");
  if (!header) return fail("PNGの画像寸法を読み取れません。IHDR情報を含む正常なPNGを選択してください。");
  out["width"] = header->width;
  out["height"] = header->height;
  return {};
}

Probe jpeg_members(HeaderReader& reader, json::Object& out) {
  auto header = platform::read_picture_header(platform::PictureFormat::jpeg, reader);
  if (!header) return fail("JPEGの画像寸法を読み取れません。SOF情報を含む正常なJPEGを選択してください。");
  std::uint64_t width = header->width;
  std::uint64_t height = header->height;
  // Orientations 5 to 8 turn the stored picture by a quarter: it is shown, and posted, the other
  // way up.
  if (header->orientation && *header->orientation >= 5) std::swap(width, height);
  out["width"] = width;
  out["height"] = height;
  return {};
}

// ---- Audio -------------------------------------------------------------------------------------

constexpr std::uint64_t wave_format_pcm = 0x0001;
constexpr std::uint64_t wave_format_float = 0x0003;
constexpr std::uint64_t wave_format_extensible = 0xFFFE;

// The chunks are walked by their lengths through the whole file, reading only their headers (a
// large LIST chunk may come before `fmt `). The data size is the declared one bounded by what the
// file holds: a WAV written to a pipe keeps a placeholder size, and a cut one its old size.
Probe wav_members(HeaderReader& reader, json::Object& out) {
  const auto failed = [] { return fail("WAVのfmtまたはdata情報を読み取れません。正常なWAVを選択してください。"); };
  const std::uint64_t n = reader.size();
  if (n < 20) return failed();
  std::optional<std::uint64_t> channels;
  std::uint64_t sample_rate = 0;
  std::uint64_t byte_rate = 0;
  std::uint64_t format_tag = wave_format_pcm;
  std::optional<std::uint64_t> data_size;
  std::optional<std::uint64_t> fact_samples;
  std::uint64_t at = 12;
  while (n - at >= 8) {
    auto header = reader.view(at, 8);
    if (!header || header->size() < 8) break;
    const std::string id(reinterpret_cast<const char*>(header->data()), 4);  // the next view reuses the bytes
    const std::uint64_t size = little_endian(*header, 4, 4);
    const std::uint64_t data = at + 8;
    if (id == "fmt " && size >= 16 && n - data >= 16) {
      auto fmt = reader.view(data, 16);
      if (!fmt || fmt->size() < 16) break;
      const std::uint64_t c = little_endian(*fmt, 2, 2);
      const std::uint64_t r = little_endian(*fmt, 4, 4);
      const std::uint64_t b = little_endian(*fmt, 8, 4);
      if (c != 0 && r != 0 && b != 0) {
        channels = c;
        sample_rate = r;
        byte_rate = b;
        format_tag = little_endian(*fmt, 0, 2);
        // WAVE_FORMAT_EXTENSIBLE names its real format in the first two bytes of its sub-format.
        if (format_tag == wave_format_extensible && size >= 26 && n - data >= 26) {
          if (auto sub = reader.view(data + 24, 2); sub && sub->size() == 2) format_tag = little_endian(*sub, 0, 2);
        }
      }
    } else if (id == "fact" && size >= 4 && n - data >= 4 && !fact_samples) {
      if (auto fact = reader.view(data, 4); fact && fact->size() == 4) fact_samples = little_endian(*fact, 0, 4);
    } else if (id == "data") {
      data_size = std::min(size, n - data);
    }
    // 64-bit arithmetic: a 32-bit size plus its pad byte cannot overflow, and a chunk that ends
    // beyond the file ends the walk.
    const std::uint64_t next = data + size + (size & 1);
    if (next > n) break;
    at = next;
  }
  if (!channels || !data_size) return failed();
  out["channels"] = *channels;
  out["sampleRate"] = sample_rate;
  // The byte rate of a compressed format (IMA ADPCM and the like) is nominal; its `fact` chunk
  // counts the samples. A count of 0 beside data is a placeholder the writer never filled in.
  const bool compressed = format_tag != wave_format_pcm && format_tag != wave_format_float;
  if (compressed && fact_samples && *fact_samples > 0) {
    out["durationSeconds"] = static_cast<double>(*fact_samples) / static_cast<double>(sample_rate);
  } else {
    out["durationSeconds"] = static_cast<double>(*data_size) / static_cast<double>(byte_rate);
  }
  return {};
}

Probe mp3_members(FileWindow& file, json::Object& out) {
  const std::uint64_t size = file.size();
  unsigned char tag[10];
  if (auto read = file.read(0, tag, sizeof tag); !read) return fail("MP3ヘッダーを読めません", read.error().message());
  std::uint64_t at = 0;
  if (tag[0] == 'I' && tag[1] == 'D' && tag[2] == '3') {
    auto end = id3_tag_end(tag);
    if (!end) return fail("MP3のID3サイズが不正です。");
    at = *end;
  }
  if (at > size || size - at < 4) return fail("MP3フレームがありません。");

  std::optional<Mp3Frame> first;
  double duration = 0.0;
  while (size - at >= 4) {
    std::array<unsigned char, 4> header{};
    if (auto read = file.read(at, header.data(), header.size()); !read) {
      return fail("MP3フレームを読めません", read.error().message());
    }
    auto frame = parse_mp3_frame(header);
    if (!frame) {
      // An ID3v1 tag: the last 128 bytes, opening with "TAG".
      if (first && size - at == 128 && header[0] == 'T' && header[1] == 'A' && header[2] == 'G') break;
      return fail("MP3フレーム列を最後まで解析できません。");
    }
    if (frame->length > size - at) return fail("MP3フレームが途中で切れています。");
    if (first && (frame->sample_rate != first->sample_rate || frame->channels != first->channels)) {
      return fail("MP3内でサンプルレートまたはチャンネル数が変化しています。");
    }
    if (!first) first = frame;
    // A running sum, frame by frame, so the result is the same as every other reader that adds
    // frame durations.
    duration += static_cast<double>(frame->samples) / static_cast<double>(frame->sample_rate);
    at += frame->length;
  }
  if (!first) return fail("MP3フレームがありません。");
  out["channels"] = std::uint64_t{first->channels};
  out["sampleRate"] = std::uint64_t{first->sample_rate};
  out["durationSeconds"] = duration;
  return {};
}

// ---- Video -------------------------------------------------------------------------------------

// The movie's duration as `mvhd` states it: its timescale and duration in that timescale. Version 1
// has the timescale at 20 and a 64-bit duration at 24, any other version 32 bits at 12 and 16.
struct MovieDuration {
  std::uint64_t timescale = 0;
  std::uint64_t duration = 0;
};

std::optional<MovieDuration> movie_duration(FileWindow& file, const IsoBox& mvhd) {
  auto version = iso_box_value(file, mvhd, 0, 1);
  if (!version) return std::nullopt;
  const bool long_form = *version == 1;
  auto timescale = iso_box_value(file, mvhd, long_form ? 20 : 12, 4);
  auto duration = iso_box_value(file, mvhd, long_form ? 24 : 16, long_form ? 8 : 4);
  if (!timescale || !duration || *timescale == 0) return std::nullopt;
  if (!std::isfinite(static_cast<double>(*duration) / static_cast<double>(*timescale))) return std::nullopt;
  return MovieDuration{*timescale, *duration};
}

// Width and height of a video track as it is shown: the integer parts of the 16.16 values of its
// first `tkhd`, swapped when its matrix turns the picture by a quarter (a phone's portrait clip is
// stored landscape with a 90 or 270 degree matrix).
std::optional<std::pair<std::uint64_t, std::uint64_t>> track_size(FileWindow& file, const IsoBox& trak) {
  auto children = parse_iso_boxes(file, trak.start, trak.end);
  if (!children) return std::nullopt;
  const IsoBox* tkhd = first_iso_box(*children, "tkhd");
  if (tkhd == nullptr) return std::nullopt;
  auto version = iso_box_value(file, *tkhd, 0, 1);
  if (!version) return std::nullopt;
  const std::uint64_t offset = *version == 1 ? 88 : 76;
  auto width = iso_box_value(file, *tkhd, offset, 4);
  auto height = iso_box_value(file, *tkhd, offset + 4, 4);
  if (!width || !height || (*width >> 16) == 0 || (*height >> 16) == 0) return std::nullopt;
  std::pair size{*width >> 16, *height >> 16};
  // The matrix {a, b, u, c, d, v, x, y, w} sits just before the size; a quarter turn has a = d = 0.
  const std::uint64_t matrix = offset - 36;
  auto a = iso_box_value(file, *tkhd, matrix, 4);
  auto b = iso_box_value(file, *tkhd, matrix + 4, 4);
  auto c = iso_box_value(file, *tkhd, matrix + 12, 4);
  auto d = iso_box_value(file, *tkhd, matrix + 16, 4);
  if (a == std::optional<std::uint64_t>(0) && d == std::optional<std::uint64_t>(0) && b.value_or(0) != 0 &&
      c.value_or(0) != 0) {
    std::swap(size.first, size.second);
  }
  return size;
}

Probe mp4_members(FileWindow& file, json::Object& out) {
  const auto no_duration = [] { return fail("MP4の再生時間を読み取れません。"); };
  auto top = parse_iso_boxes(file, 0, file.size());
  if (!top) return fail("MP4 boxを解析できません", top.error());
  const IsoBox* moov = first_iso_box(*top, "moov");
  if (moov == nullptr) return fail("MP4にmoov boxがありません。");
  auto children = parse_iso_boxes(file, moov->start, moov->end);
  if (!children) return fail("MP4のmoovを解析できません", children.error());

  const IsoBox* mvhd = first_iso_box(*children, "mvhd");
  const std::optional<MovieDuration> movie = mvhd == nullptr ? std::nullopt : movie_duration(file, *mvhd);
  if (!movie) return no_duration();

  for (const auto& trak : *children) {
    if (!trak.is("trak") || !iso_track_is_video(file, trak)) continue;
    auto size = track_size(file, trak);
    if (!size) continue;
    double duration = static_cast<double>(movie->duration) / static_cast<double>(movie->timescale);
    // A fragmented movie's `mvhd` covers only the samples in `moov` (none with "empty_moov", the
    // first fragment with "frag_keyframe" alone): the rest of its length is in the fragments.
    if (const IsoBox* mvex = first_iso_box(*children, "mvex")) {
      auto fragmented = iso_fragmented_duration(file, *top, *mvex, movie->timescale, *children);
      if (!fragmented) return no_duration();
      duration = *fragmented;
    }
    out["width"] = size->first;
    out["height"] = size->second;
    out["durationSeconds"] = duration;
    return {};
  }
  return fail("MP4の映像寸法を読み取れません。");
}

constexpr std::uint64_t ebml_header_id = 0x1A45DFA3;
constexpr std::uint64_t segment_id = 0x18538067;
constexpr std::uint64_t info_id = 0x1549A966;
constexpr std::uint64_t timecode_scale_id = 0x2AD7B1;
constexpr std::uint64_t duration_id = 0x4489;
constexpr std::uint64_t tracks_id = 0x1654AE6B;
constexpr std::uint64_t track_entry_id = 0xAE;
constexpr std::uint64_t track_type_id = 0x83;
constexpr std::uint64_t video_id = 0xE0;
constexpr std::uint64_t pixel_width_id = 0xB0;
constexpr std::uint64_t pixel_height_id = 0xBA;

const EbmlElement* first_element(const std::vector<EbmlElement>& elements, std::uint64_t id) {
  for (const auto& element : elements) {
    if (element.id == id) return &element;
  }
  return nullptr;
}

std::optional<double> webm_duration(Bytes head, const EbmlElement& info) {
  auto children = ebml_children(head, info.data_start, info.end);
  if (!children) return std::nullopt;
  double scale = 1'000'000.0;
  if (const EbmlElement* element = first_element(*children, timecode_scale_id)) {
    if (auto value = ebml_uint(head, *element)) scale = static_cast<double>(*value);
  }
  const EbmlElement* element = first_element(*children, duration_id);
  if (element == nullptr) return std::nullopt;
  auto duration = ebml_float(head, *element);
  if (!duration) return std::nullopt;
  return *duration * scale / 1'000'000'000.0;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> webm_size(Bytes head, const EbmlElement& tracks) {
  auto entries = ebml_children(head, tracks.data_start, tracks.end);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (entry.id != track_entry_id) continue;
    auto members = ebml_children(head, entry.data_start, entry.end);
    if (!members) continue;
    const EbmlElement* type = first_element(*members, track_type_id);
    if (type == nullptr || ebml_uint(head, *type) != std::optional<std::uint64_t>(1)) continue;
    const EbmlElement* video = first_element(*members, video_id);
    if (video == nullptr) continue;
    auto fields = ebml_children(head, video->data_start, video->end);
    if (!fields) continue;
    const EbmlElement* width = first_element(*fields, pixel_width_id);
    const EbmlElement* height = first_element(*fields, pixel_height_id);
    if (width == nullptr || height == nullptr) continue;
    auto w = ebml_uint(head, *width);
    auto h = ebml_uint(head, *height);
    if (!w || !h) continue;
    return std::pair{*w, *h};
  }
  return std::nullopt;
}

Probe webm_members(Bytes head, std::uint64_t file_size, json::Object& out) {
  const auto failed = [] {
    return fail("WebMのDurationまたはVideo寸法を読み取れません。正常なWebMを選択してください。");
  };
  const std::uint64_t n = head.size();
  auto header = ebml_header(head, 0);
  if (!header || header->id != ebml_header_id || !header->size || *header->size > n - header->data_start) {
    return failed();
  }
  auto segment = ebml_header(head, header->data_start + *header->size);
  if (!segment || segment->id != segment_id || segment->data_start > file_size) return failed();
  std::uint64_t segment_end = file_size;
  if (segment->size) {
    if (*segment->size > file_size - segment->data_start) return failed();
    segment_end = segment->data_start + *segment->size;
  }
  // The Segment's children that lie wholly inside both the head and the Segment.
  const std::uint64_t limit = std::min(segment_end, n);
  std::vector<EbmlElement> children;
  for (std::uint64_t at = segment->data_start; at < limit;) {
    auto child = ebml_header(head, at);
    if (!child || !child->size || child->data_start > limit || *child->size > limit - child->data_start) break;
    children.push_back(EbmlElement{child->data_start + *child->size, child->id, child->data_start});
    at = children.back().end;
  }

  const EbmlElement* info = first_element(children, info_id);
  const EbmlElement* tracks = first_element(children, tracks_id);
  if (info == nullptr || tracks == nullptr) return failed();
  auto duration = webm_duration(head, *info);
  auto size = webm_size(head, *tracks);
  if (!duration || !std::isfinite(*duration) || *duration < 0 || !size || size->first == 0 || size->second == 0) {
    return failed();
  }
  out["width"] = size->first;
  out["height"] = size->second;
  out["durationSeconds"] = *duration;
  return {};
}

// ---- Presets -----------------------------------------------------------------------------------

Probe preset_members(std::string_view head, json::Object& out) {
  auto value = json::parse(head, json::Keys::unique);
  if (!value) return fail("プリセットJSONを解析できません", value.error().message);
  const auto* object = value->get_ptr<const json::Object*>();
  if (object == nullptr) return {};
  for (const auto& [from, to] : {std::pair{"kind", "presetKind"}, std::pair{"engine", "engine"},
                                 std::pair{"durationFrames", "durationFrames"}}) {
    if (auto found = object->find(from); found != object->end()) out[to] = found->second;
  }
  return {};
}

}  // namespace

std::expected<json::Value, domain::LibraryError> technical_metadata(int fd, const fs::path& path,
                                                                    std::uint64_t file_size,
                                                                    const DetectedContent& content) {
  json::Object members;
  members["bytes"] = file_size;
  members["format"] = std::string(content.extension);
  members["mimeType"] = std::string(content.mime_type);

  const Bytes head = bytes_of(content.head);
  FileWindow file(fd, file_size);
  const std::string_view format = content.extension;
  Probe probed;
  if (format == "png") {
    HeaderReader reader(content.head, fd, file_size);
    probed = png_members(reader, members);
  } else if (format == "jpg") {
    HeaderReader reader(content.head, fd, file_size);
    probed = jpeg_members(reader, members);
  } else if (format == "wav") {
    HeaderReader reader(content.head, fd, file_size);
    probed = wav_members(reader, members);
  } else if (format == "mp3") {
    probed = mp3_members(file, members);
  } else if (format == "mp4") {
    probed = mp4_members(file, members);
  } else if (format == "webm") {
    probed = webm_members(head, file_size, members);
  } else if (format == "json") {
    probed = preset_members(content.head, members);
  }
  if (!probed) {
    return std::unexpected(
        domain::LibraryError(std::string(codes::technical_probe_failed), std::move(probed.error().message))
            .at_path(path));
  }
  return json::Value(std::move(members));
}

}  // namespace library
