// Content detection: the formats are tried in a fixed order and the first that matches wins. The
// head decides every format but MP4, whose boxes are walked through the file, and MP3, whose first
// frame may lie past a long ID3v2 tag.
// The leading-bytes table of the platform only confirms PNG, JPEG and WAVE; everything else is
// decided by the checks here.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <system_error>

#include "library/errors.h"
#include "platform/file_read.h"
#include "library/media/file_window.h"
#include "library/media/media_formats.h"
#include "library/media/media_probe.h"
#include "platform/file_type.h"

namespace library {

namespace fs = std::filesystem;

namespace {

bool starts_with_at(std::string_view head, std::size_t at, std::string_view bytes) {
  // The offset is compared first so that the subtraction cannot wrap. With a head of 10 bytes,
  // "WAVE" at 8 finds only 2 bytes left and is refused without reading past the end.
  return at <= head.size() && head.size() - at >= bytes.size() && head.substr(at, bytes.size()) == bytes;
}

// The platform's table has a veto, not a vote: no answer from it counts as agreement, and only a
// different type refuses a signature that already matched.
bool confirmed(const std::optional<std::string_view>& detected, std::initializer_list<std::string_view> accepted) {
  if (!detected) return true;
  for (const auto& mime : accepted) {
    if (*detected == mime) return true;
  }
  return false;
}

// The first frame follows the ID3v2 tag, whose own size says where: an album file's cover can
// make the tag far longer than the head, so the frame header after it is read from the file.
bool looks_like_mp3(Bytes head, HeaderReader& reader) {
  const std::uint64_t n = head.size();
  std::uint64_t at = 0;
  if (n >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
    // The tag's size is in its 10-byte header, so a shorter head cannot say where the first frame
    // starts.
    if (n < 10) return false;
    auto after = id3_tag_end(head.first<10>());
    if (!after) return false;
    // Without a tag `at` stays 0, so the file must begin directly with a frame header.
    at = *after;
  } else if (n < 4) {
    return false;
  }
  auto header = reader.view(at, 4);
  if (!header || header->size() < 4) return false;
  auto frame = parse_mp3_frame(std::span<const unsigned char, 4>(header->data(), 4));
  // A valid header is not enough; the whole first frame must fit in the file. A 417-byte frame at
  // offset 1000 needs a file of at least 1417 bytes. The 4 bytes just viewed at `at` keep the
  // subtraction from wrapping.
  return frame && frame->length <= reader.size() - at;
}

template <std::size_t N>
bool brand_is_one_of(std::string_view brand, const std::array<std::string_view, N>& brands) {
  for (const auto& candidate : brands) {
    if (brand == candidate) return true;
  }
  return false;
}

// Needs three things: top-level boxes that parse over the whole file, an `ftyp` with acceptable
// brands, and a video track in some `moov`. The walk covers the file and not just the head, so a
// `moov` placed after the media data is found too.
bool looks_like_mp4(FileWindow& file) {
  auto top = parse_iso_boxes(file, 0, file.size());
  if (!top) return false;
  const IsoBox* ftyp = nullptr;
  for (const auto& box : *top) {
    if (box.is("ftyp")) {
      ftyp = &box;
      break;
    }
  }
  // The payload is a 4-byte major brand, a 4-byte minor version and 4-byte compatible brands. The
  // minimum of 12 therefore demands at least one compatible brand, and the multiple of 4 lets the
  // loop below end exactly at the box's end.
  if (ftyp == nullptr || ftyp->payload_size() < 12 || ftyp->payload_size() % 4 != 0) return false;

  static constexpr std::array<std::string_view, 11> refused = {"qt  ", "M4A ", "M4B ", "heic", "heix", "hevc",
                                                               "hevx", "mif1", "msf1", "avif", "avis"};
  static constexpr std::array<std::string_view, 11> accepted = {"isom", "iso2", "iso3", "iso4", "iso5", "iso6",
                                                                "mp41", "mp42", "avc1", "dash", "M4V "};
  char brand[4];
  if (!file.read(ftyp->start, brand, 4)) return false;
  const std::string_view major(brand, 4);
  // The major brand must be on the accepted list, while a compatible brand need only be absent
  // from the refused one. An "isom" file with an unknown compatible brand passes; one that also
  // lists "qt  " does not.
  if (!brand_is_one_of(major, accepted) || brand_is_one_of(major, refused)) {
    return false;
  }
  // The compatible brands follow the major brand and the minor version; read through the window,
  // so even an absurdly long box costs no more memory than a short one.
  for (std::uint64_t at = ftyp->start + 8; at < ftyp->end; at += 4) {
    if (!file.read(at, brand, 4)) return false;
    if (brand_is_one_of(std::string_view(brand, 4), refused)) return false;
  }

  for (const auto& moov : *top) {
    if (!moov.is("moov")) continue;
    auto children = parse_iso_boxes(file, moov.start, moov.end);
    // A `moov` whose children do not parse is passed over, since a later one may still hold a
    // video track.
    if (!children) continue;
    for (const auto& trak : *children) {
      // One video track is enough; a file with only other tracks is not taken as MP4.
      if (trak.is("trak") && iso_track_is_video(file, trak)) return true;
    }
  }
  return false;
}

constexpr std::uint64_t ebml_header_id = 0x1A45DFA3;
constexpr std::uint64_t doc_type_id = 0x4282;
constexpr std::uint64_t segment_id = 0x18538067;

bool looks_like_webm(Bytes head, std::uint64_t file_size) {
  const std::uint64_t n = head.size();
  auto header = ebml_header(head, 0);
  // The EBML header must have a known, nonzero size and lie wholly in the head, because its
  // children are parsed from there. The start is checked before the subtraction so that it cannot
  // wrap.
  if (!header || header->id != ebml_header_id || !header->size || *header->size == 0 || header->data_start > n ||
      *header->size > n - header->data_start) {
    return false;
  }
  const std::uint64_t header_end = header->data_start + *header->size;
  auto children = ebml_children(head, header->data_start, header_end);
  if (!children) return false;
  const EbmlElement* doc_type = nullptr;
  for (const auto& child : *children) {
    // No break here: if the element is repeated, the last one decides.
    if (child.id == doc_type_id) doc_type = &child;
  }
  // WebM shares its container with Matroska, so only the document type tells them apart;
  // "matroska" is refused here.
  if (doc_type == nullptr || ebml_string(head, *doc_type) != std::optional<std::string_view>("webm")) return false;
  auto segment = ebml_header(head, header_end);
  if (!segment || segment->id != segment_id || segment->data_start > file_size) return false;
  // Only the segment's header has to be in the head; its data is measured against the file. In a
  // 1000-byte file with data starting at 48, a size up to 952 passes. An unknown size, as live
  // recordings write it, is accepted.
  return !segment->size || *segment->size <= file_size - segment->data_start;
}

std::optional<std::pair<std::string_view, std::string_view>> font_type(std::string_view head) {
  if (head.size() < 4) return std::nullopt;
  const std::string_view tag = head.substr(0, 4);
  // The length is given explicitly because this tag starts with a zero byte, and a view made from
  // the bare literal would be empty.
  if (tag == std::string_view("\0\x01\0\0", 4) || tag == "true") return std::pair{"ttf", "font/ttf"};
  if (tag == "OTTO") return std::pair{"otf", "font/otf"};
  if (tag == "wOFF") return std::pair{"woff", "font/woff"};
  if (tag == "wOF2") return std::pair{"woff2", "font/woff2"};
  return std::nullopt;
}

domain::LibraryError unreadable(std::string_view phrase, const platform::SysError& error, const fs::path& path) {
  return cause_at(codes::source_file_unreadable, phrase, error, path);
}

}  // namespace

// Reads the head once and runs the checks on it. The head travels on in the result, where
// is_preset_for parses it without going back to the file.
std::expected<DetectedContent, domain::LibraryError> detect_open_file_type(int fd, std::uint64_t file_size,
                                                                           const fs::path& path) {
  // Sets the descriptor's position to the start and refuses one that cannot seek, such as a pipe;
  // the checks below need to read at chosen offsets.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return std::unexpected(unreadable("登録ファイルをシークできません", platform::last_error("lseek"), path));
  }
  std::string head(head_size, '\0');
  auto got = platform::read_up_to_at(fd, 0, head.data(), head.size());
  if (!got) return std::unexpected(unreadable("登録ファイルを読み込めません", got.error(), path));
  // A file shorter than head_size must leave no padding zeros behind, since the checks take the
  // head's size as the number of real bytes. This has to precede the views made of it below.
  head.resize(*got);

  const Bytes bytes = bytes_of(head);
  const std::optional<std::string_view> sniffed = platform::detect_file_type(head);
  // Moves the head out, which leaves `bytes` and the reader unusable, so it may only be called as
  // the function returns.
  const auto found = [&](std::string_view extension, std::string_view mime) {
    return DetectedContent{extension, mime, std::move(head)};
  };

  if (starts_with_at(head, 0, "\x89PNG\r\n\x1A\n") && confirmed(sniffed, {"image/png"}))
    return found("png", "image/png");
  if (starts_with_at(head, 0, "\xFF\xD8\xFF") && confirmed(sniffed, {"image/jpeg"})) return found("jpg", "image/jpeg");
  HeaderReader reader(head, fd, file_size);
  if (looks_like_mp3(bytes, reader)) return found("mp3", "audio/mpeg");
  // RIFF is a container for other formats too; the form type at offset 8, after the 4-byte size,
  // is what makes it WAVE.
  if (starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "WAVE") &&
      confirmed(sniffed, {"audio/wav", "audio/x-wav"})) {
    return found("wav", "audio/wav");
  }
  FileWindow window(fd, file_size);
  if (looks_like_mp4(window)) return found("mp4", "video/mp4");
  if (looks_like_webm(bytes, file_size)) return found("webm", "video/webm");
  if (auto font = font_type(head)) return found(font->first, font->second);
  // JSON has no signature, so it comes last and must parse as a whole. A file longer than the head
  // is cut off and cannot qualify. Whether the value is a usable preset is decided later, against
  // the asset type.
  if (head.size() == file_size && json::parse(head, json::Keys::unique)) return found("json", "application/json");

  return std::unexpected(
      domain::LibraryError(std::string(codes::unsupported_file_content),
                           "ファイル内容から対応形式を確認できません。PNG、JPEG、MP3、WAV、MP4、WebM、TTF、OTF、WOFF、"
                           "WOFF2、または対応プリセットJSONを選択してください。")
          .at_path(path));
}

}  // namespace library
