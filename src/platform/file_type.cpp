#include "platform/file_type.h"

#include <array>
#include <cstdint>

namespace platform {
namespace {

using namespace std::string_view_literals;

// Some bytes at a fixed offset, or anywhere in the data when the offset is `anywhere`; with a
// mask, each byte is compared after and-ing it with the mask's byte (a zero mask byte only asks
// that the byte exists). Literals that hold a NUL, or a hexadecimal escape followed by a letter
// that is a hexadecimal digit, are written as "sv" pieces split where the escape ends.
inline constexpr std::size_t anywhere = static_cast<std::size_t>(-1);

struct Piece {
  constexpr Piece() = default;
  constexpr Piece(std::size_t at, std::string_view what, std::string_view and_mask = {})
      : offset(at), bytes(what), mask(and_mask) {}
  std::size_t offset = 0;
  std::string_view bytes;
  std::string_view mask;
};

// A format is recognised when every one of its pieces is present.
struct Signature {
  std::string_view mime;
  std::array<Piece, 3> pieces;
};

// Order matters where one signature refines another (Ogg with Theora before plain Ogg).
constexpr std::array signatures = {
    // Images.
    Signature{"image/jpeg", {{{0, "\xFF\xD8\xFF"sv}}}},
    Signature{"image/png", {{{0, "\x89PNG\r\n\x1A\n"sv}}}},
    Signature{"image/gif", {{{0, "GIF87a"sv}}}},
    Signature{"image/gif", {{{0, "GIF89a"sv}}}},
    Signature{"image/webp", {{{0, "RIFF"sv}, {8, "WEBP"sv}}}},
    // The two reserved words of a BMP file header are zero; "BM" alone starts ordinary text.
    Signature{"image/bmp", {{{0, "BM"sv}, {6, "\0\0\0\0"sv}}}},
    Signature{"image/tiff", {{{0, "II*\0"sv}}}},
    Signature{"image/tiff", {{{0, "MM\0*"sv}}}},
    Signature{"image/jxl", {{{0, "\xFF\x0A"sv}}}},
    Signature{"image/jxl", {{{0, "\0\0\0\x0CJXL \r\n\x87\n"sv}}}},
    Signature{"image/jp2", {{{0, "\0\0\0\x0CjP  \r\n\x87\n"sv}}}},
    Signature{"image/vnd.adobe.photoshop", {{{0, "8BPS"sv}}}},
    // Video. QuickTime files without an "ftyp" box begin with a small top-level atom.
    Signature{"video/quicktime", {{{0, "\0"sv}, {4, "moov"sv}}}},
    Signature{"video/quicktime", {{{0, "\0"sv}, {4, "mdat"sv}}}},
    Signature{"video/quicktime", {{{0, "\0"sv}, {4, "wide"sv}}}},
    Signature{"video/quicktime", {{{0, "\0"sv}, {4, "pnot"sv}}}},
    Signature{"video/quicktime", {{{0, "\0"sv}, {4, "free"sv}}}},
    Signature{"video/quicktime", {{{0, "\0"sv}, {4, "skip"sv}}}},
    Signature{"video/x-msvideo", {{{0, "RIFF"sv}, {8, "AVI "sv}}}},
    Signature{"video/x-flv", {{{0, "FLV\x01"sv}}}},
    Signature{"video/mpeg", {{{0, "\0\0\x01\xBA"sv}}}},
    Signature{"video/mpeg", {{{0, "\0\0\x01\xB3"sv}}}},
    // A transport stream is a run of 188-byte packets, each opening with the sync byte.
    Signature{"video/mp2t", {{{0, "G"sv}, {188, "G"sv}, {376, "G"sv}}}},
    Signature{"video/x-ms-asf", {{{0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"sv}}}},
    Signature{"video/ogg", {{{0, "OggS"sv}, {28, "\x80theora"sv}}}},
    // After the QuickTime atoms: a 256-byte "moov" atom begins with the same four bytes.
    Signature{"image/x-icon", {{{0, "\0\0\x01\0"sv}}}},
    // Audio: recognised so that a song named like a video is not sent as one.
    Signature{"audio/ogg", {{{0, "OggS"sv}}}},
    Signature{"audio/wav", {{{0, "RIFF"sv}, {8, "WAVE"sv}}}},
    Signature{"audio/aiff", {{{0, "FORM"sv}, {8, "AIFF"sv}}}},
    Signature{"audio/mpeg", {{{0, "ID3"sv}}}},
    Signature{"audio/flac", {{{0, "fLaC"sv}}}},
    Signature{"audio/midi", {{{0, "MThd"sv}}}},
    Signature{"audio/amr", {{{0, "#!AMR"sv}}}},
    // Frame sync without a tag: ADTS (layer bits 00) is AAC; layers I to III are MPEG audio.
    Signature{"audio/aac", {{{0, "\xFF\xF0"sv, "\xFF\xF6"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xFF\xE2"sv, "\xFF\xE6"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xFF\xE4"sv, "\xFF\xE6"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xFF\xE6"sv, "\xFF\xE6"sv}}}},
    // Documents.
    Signature{"application/pdf", {{{0, "%PDF-"sv}}}},
    Signature{"application/postscript", {{{0, "%!PS"sv}}}},
    Signature{"text/rtf", {{{0, "{\\rtf"sv}}}},
    Signature{"application/x-ole-storage", {{{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}}}},
    Signature{"application/vnd.sqlite3", {{{0, "SQLite format 3\0"sv}}}},
    Signature{"image/vnd.djvu", {{{0, "AT&TFORM"sv}}}},
    // Text that says it is text: a UTF-8 byte-order mark, a script's interpreter line, a web page
    // (its opening tag in either case).
    Signature{"text/plain", {{{0, "\xEF\xBB\xBF"sv}}}},
    Signature{"text/x-script", {{{0, "#!/"sv}}}},
    Signature{"text/html", {{{0, "<!DOCTYPE HTML"sv, "\xFF\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xFF\xDF\xDF\xDF\xDF"sv}}}},
    Signature{"text/html", {{{0, "<HTML"sv, "\xFF\xDF\xDF\xDF\xDF"sv}}}},
    // Archives and compressed streams (office documents and e-books are ZIP files too).
    Signature{"application/zip", {{{0, "PK\x03\x04"sv}}}},
    Signature{"application/zip", {{{0, "PK\x05\x06"sv}}}},
    Signature{"application/zip", {{{0, "PK\x07\x08"sv}}}},
    Signature{"application/gzip", {{{0, "\x1F\x8B"sv}}}},
    Signature{"application/x-bzip2", {{{0, "BZh"sv}}}},
    Signature{"application/x-xz",
              {{{0,
                 "\xFD"
                 "7zXZ\0"sv}}}},
    Signature{"application/zstd", {{{0, "\x28\xB5\x2F\xFD"sv}}}},
    Signature{"application/x-7z-compressed", {{{0, "7z\xBC\xAF\x27\x1C"sv}}}},
    Signature{"application/vnd.rar", {{{0, "Rar!\x1A\x07"sv}}}},
    Signature{"application/vnd.ms-cab-compressed", {{{0, "MSCF"sv}}}},
    Signature{"application/x-tar", {{{257, "ustar"sv}}}},
    Signature{"application/vnd.debian.binary-package", {{{0, "!<arch>\ndebian-binary"sv}}}},
    Signature{"application/x-archive", {{{0, "!<arch>\n"sv}}}},
    Signature{"application/x-lz4", {{{0, "\x04\x22\x4D\x18"sv}}}},
    // Programs.
    Signature{"application/x-elf",
              {{{0,
                 "\x7F"
                 "ELF"sv}}}},
    Signature{"application/vnd.microsoft.portable-executable", {{{0, "MZ"sv}}}},
    Signature{"application/x-mach-binary", {{{0, "\xCF\xFA\xED\xFE"sv}}}},
    Signature{"application/x-mach-binary", {{{0, "\xCE\xFA\xED\xFE"sv}}}},
    Signature{"application/java-vm", {{{0, "\xCA\xFE\xBA\xBE"sv}}}},
    Signature{"application/wasm", {{{0, "\0asm"sv}}}},
    // Fonts.
    Signature{"font/woff", {{{0, "wOFF"sv}}}},
    Signature{"font/woff2", {{{0, "wOF2"sv}}}},
    Signature{"font/otf", {{{0, "OTTO"sv}}}},
    Signature{"font/ttf", {{{0, "\0\x01\0\0\0"sv}}}},
};

// ISO base media files ("ftyp" box) name their kind by brand: MP4, QuickTime, HEIF and AVIF
// images, 3GPP, and MPEG-4 audio all share the container.
// A name (an ISO brand, an extension) and the type it stands for.
struct Named {
  std::string_view name;
  std::string_view mime;
};

template <std::size_t N>
std::optional<std::string_view> type_named(const std::array<Named, N>& table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.mime;
  }
  return std::nullopt;
}

constexpr std::array brands = {
    Named{"heic", "image/heic"},          Named{"heix", "image/heic"},          Named{"heim", "image/heic"},
    Named{"heis", "image/heic"},          Named{"hevc", "image/heic-sequence"}, Named{"hevx", "image/heic-sequence"},
    Named{"hevm", "image/heic-sequence"}, Named{"hevs", "image/heic-sequence"}, Named{"mif1", "image/heif"},
    Named{"msf1", "image/heif-sequence"}, Named{"avif", "image/avif"},          Named{"avis", "image/avif"},
    Named{"crx ", "image/x-canon-cr3"},   Named{"qt  ", "video/quicktime"},     Named{"M4V ", "video/x-m4v"},
    Named{"M4VH", "video/x-m4v"},         Named{"M4VP", "video/x-m4v"},         Named{"isom", "video/mp4"},
    Named{"iso2", "video/mp4"},           Named{"iso3", "video/mp4"},           Named{"iso4", "video/mp4"},
    Named{"iso5", "video/mp4"},           Named{"iso6", "video/mp4"},           Named{"mp41", "video/mp4"},
    Named{"mp42", "video/mp4"},           Named{"mp71", "video/mp4"},           Named{"avc1", "video/mp4"},
    Named{"dash", "video/mp4"},           Named{"mmp4", "video/mp4"},           Named{"MSNV", "video/mp4"},
    Named{"XAVC", "video/mp4"},           Named{"F4V ", "video/mp4"},           Named{"F4P ", "video/mp4"},
    Named{"NDAS", "video/mp4"},           Named{"NDSC", "video/mp4"},           Named{"NDSH", "video/mp4"},
    Named{"NDSM", "video/mp4"},           Named{"NDSP", "video/mp4"},           Named{"NDSS", "video/mp4"},
    Named{"NDXC", "video/mp4"},           Named{"NDXH", "video/mp4"},           Named{"NDXM", "video/mp4"},
    Named{"NDXP", "video/mp4"},           Named{"NDXS", "video/mp4"},           Named{"3gp4", "video/3gpp"},
    Named{"3gp5", "video/3gpp"},          Named{"3gp6", "video/3gpp"},          Named{"3ge6", "video/3gpp"},
    Named{"3ge7", "video/3gpp"},          Named{"3gg6", "video/3gpp"},          Named{"3g2a", "video/3gpp2"},
    Named{"3g2b", "video/3gpp2"},         Named{"3g2c", "video/3gpp2"},         Named{"M4A ", "audio/mp4"},
    Named{"M4B ", "audio/mp4"},           Named{"M4P ", "audio/mp4"},           Named{"F4A ", "audio/mp4"},
    Named{"F4B ", "audio/mp4"},
};

bool has(std::string_view data, const Piece& piece) {
  if (piece.offset == anywhere) return data.find(piece.bytes) != std::string_view::npos;
  if (piece.offset > data.size() || data.size() - piece.offset < piece.bytes.size()) return false;
  const std::string_view at = data.substr(piece.offset, piece.bytes.size());
  if (piece.mask.empty()) return at == piece.bytes;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if ((static_cast<unsigned char>(at[i]) & static_cast<unsigned char>(piece.mask[i])) !=
        static_cast<unsigned char>(piece.bytes[i])) {
      return false;
    }
  }
  return true;
}

template <std::size_t N>
std::optional<std::string_view> first_match(std::string_view data, const std::array<Signature, N>& table) {
  for (const auto& signature : table) {
    bool matches = true;
    for (const auto& piece : signature.pieces) {
      if (!piece.bytes.empty() && !has(data, piece)) {
        matches = false;
        break;
      }
    }
    if (matches) return signature.mime;
  }
  return std::nullopt;
}

// What the loopback media server serves a file as, by its leading bytes: only the formats a page
// shows or plays, each as the type the web view expects for it. The brand of an ISO base media
// file matters only for QuickTime, MPEG-4 audio and AVIF; every other brand plays as MP4.
constexpr std::array serving_signatures = {
    Signature{"image/png", {{{0, "\x89PNG\r\n\x1A\n"sv}}}},
    Signature{"image/jpeg", {{{0, "\xFF\xD8\xFF"sv}}}},
    Signature{"image/gif", {{{0, "GIF87a"sv}}}},
    Signature{"image/gif", {{{0, "GIF89a"sv}}}},
    Signature{"image/webp", {{{0, "RIFF"sv}, {8, "WEBP"sv}}}},
    Signature{"audio/wav", {{{0, "RIFF"sv}, {8, "WAVE"sv}}}},
    Signature{"video/quicktime", {{{4, "ftyp"sv}, {8, "qt  "sv}}}},
    Signature{"audio/mp4", {{{4, "ftyp"sv}, {8, "M4A "sv}}}},
    Signature{"audio/mp4", {{{4, "ftyp"sv}, {8, "M4B "sv}}}},
    Signature{"image/avif", {{{4, "ftyp"sv}, {8, "avif"sv}}}},
    Signature{"image/avif", {{{4, "ftyp"sv}, {8, "avis"sv}}}},
    Signature{"video/mp4", {{{4, "ftyp"sv}, {8, "\0\0\0\0"sv, "\0\0\0\0"sv}}}},
    Signature{"video/webm", {{{0, "\x1A\x45\xDF\xA3"sv}, {anywhere, "webm"sv}}}},
    Signature{"video/x-matroska", {{{0, "\x1A\x45\xDF\xA3"sv}}}},
    Signature{"audio/ogg", {{{0, "OggS"sv}}}},
    Signature{"audio/flac", {{{0, "fLaC"sv}}}},
    Signature{"audio/mpeg", {{{0, "ID3"sv}}}},
    // Frame sync without a tag: ADTS (layer bits 00) is AAC; layers I to III are MPEG audio.
    Signature{"audio/aac", {{{0, "\xFF\xF0"sv, "\xFF\xF6"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xFF\xE2"sv, "\xFF\xE6"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xFF\xE4"sv, "\xFF\xE6"sv}}}},
    Signature{"audio/mpeg", {{{0, "\xFF\xE6"sv, "\xFF\xE6"sv}}}},
    Signature{"font/woff", {{{0, "wOFF"sv}}}},
    Signature{"font/woff2", {{{0, "wOF2"sv}}}},
    Signature{"font/otf", {{{0, "OTTO"sv}}}},
    Signature{"font/ttf", {{{0, "\0\x01\0\0"sv}}}},
    Signature{"font/ttf", {{{0, "true"sv}}}},
};

// Every extension a part of the program names a type by, with the uses that know it.
struct ExtensionRow {
  std::string_view extension;
  std::string_view mime;
  unsigned uses;
};

constexpr unsigned page = static_cast<unsigned>(ExtensionUse::page_asset);
constexpr unsigned media = static_cast<unsigned>(ExtensionUse::served_media);
constexpr unsigned upload = static_cast<unsigned>(ExtensionUse::project_upload);
constexpr unsigned manual = static_cast<unsigned>(ExtensionUse::manual_source);

constexpr std::array extension_types = {
    ExtensionRow{"html", "text/html", page},
    ExtensionRow{"js", "text/javascript", page},
    ExtensionRow{"mjs", "text/javascript", page},
    ExtensionRow{"css", "text/css", page},
    ExtensionRow{"svg", "image/svg+xml", page | media},
    ExtensionRow{"png", "image/png", page | media | upload | manual},
    ExtensionRow{"jpg", "image/jpeg", page | media | upload | manual},
    ExtensionRow{"jpeg", "image/jpeg", media | upload | manual},
    ExtensionRow{"gif", "image/gif", media},
    ExtensionRow{"webp", "image/webp", page | media | upload | manual},
    ExtensionRow{"avif", "image/avif", media},
    ExtensionRow{"ico", "image/x-icon", page},
    ExtensionRow{"mp4", "video/mp4", media | upload | manual},
    ExtensionRow{"m4v", "video/mp4", media},
    ExtensionRow{"mov", "video/quicktime", media | upload | manual},
    ExtensionRow{"webm", "video/webm", media | manual},
    ExtensionRow{"mkv", "video/x-matroska", media},
    ExtensionRow{"ogv", "video/ogg", media},
    ExtensionRow{"mp3", "audio/mpeg", media},
    ExtensionRow{"m4a", "audio/mp4", media},
    ExtensionRow{"aac", "audio/aac", media},
    ExtensionRow{"wav", "audio/wav", media},
    ExtensionRow{"ogg", "audio/ogg", media},
    ExtensionRow{"oga", "audio/ogg", media},
    ExtensionRow{"flac", "audio/flac", media},
    ExtensionRow{"woff", "font/woff", page | media},
    ExtensionRow{"woff2", "font/woff2", page | media},
    ExtensionRow{"ttf", "font/ttf", page | media},
    ExtensionRow{"otf", "font/otf", media},
    ExtensionRow{"json", "application/json", page | media},
    ExtensionRow{"map", "application/json", page},
    ExtensionRow{"wasm", "application/wasm", page},
    ExtensionRow{"txt", "text/plain", page},
};

std::optional<std::string_view> brand_type(std::string_view brand) { return type_named(brands, brand); }

// The major brand decides; an unknown major brand (a camera maker's own) falls back to the first
// known compatible brand inside the box.
std::optional<std::string_view> iso_media_type(std::string_view data) {
  if (data.size() < 12 || data.substr(4, 4) != "ftyp") return std::nullopt;
  if (auto major = brand_type(data.substr(8, 4))) return major;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  const std::size_t box_size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  const std::size_t end = box_size < data.size() ? box_size : data.size();
  for (std::size_t at = 16; at + 4 <= end; at += 4) {
    if (auto compatible = brand_type(data.substr(at, 4))) return compatible;
  }
  return std::nullopt;
}

// Matroska and WebM share the EBML header; its DocType element names which one it is.
std::optional<std::string_view> ebml_type(std::string_view data) {
  if (!data.starts_with("\x1A\x45\xDF\xA3"sv)) return std::nullopt;
  const std::string_view header = data.substr(0, 64);
  if (header.find("\x42\x82\x84webm"sv) != std::string_view::npos) return "video/webm";
  return "video/x-matroska";
}

}  // namespace

std::optional<std::string_view> detect_file_type(std::string_view leading_bytes) {
  const std::string_view data = leading_bytes.substr(0, file_type_window);
  if (auto type = iso_media_type(data)) return type;
  if (auto type = ebml_type(data)) return type;
  return first_match(data, signatures);
}

std::string_view serving_media_type(std::string_view leading_bytes, std::string_view extension) {
  // Text formats have no signature; their extension decides.
  if (extension == "svg") return "image/svg+xml";
  if (extension == "json") return "application/json";
  if (auto type = first_match(leading_bytes.substr(0, serving_window), serving_signatures)) {
    // An Ogg stream says what it carries only past its first page; the name tells video.
    if (*type == "audio/ogg" && extension == "ogv") return "video/ogg";
    return *type;
  }
  return extension_media_type(extension, ExtensionUse::served_media).value_or("application/octet-stream");
}

std::optional<std::string_view> extension_media_type(std::string_view extension, ExtensionUse use) {
  for (const auto& row : extension_types) {
    if (row.extension == extension && (row.uses & static_cast<unsigned>(use)) != 0) return row.mime;
  }
  return std::nullopt;
}

bool is_animated_webp(std::string_view leading_bytes) {
  const std::string_view bytes = leading_bytes;
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") return false;
  // The chunks of the RIFF container (WebP container specification): four-byte tag, 32-bit
  // little-endian size, data padded to an even length.
  for (std::size_t at = 12; bytes.size() - at >= 8;) {
    const std::string_view tag = bytes.substr(at, 4);
    const auto byte = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 4 + i]));
    };
    const std::size_t size = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    if (tag == "ANIM" || tag == "ANMF") return true;
    // The flags byte of VP8X: Rsv(2) ICC Alpha EXIF XMP Animation Rsv.
    if (tag == "VP8X" && bytes.size() - at > 8 && (static_cast<unsigned char>(bytes[at + 8]) & 0x02) != 0) return true;
    const std::size_t step = 8 + size + (size & 1);
    if (step > bytes.size() - at) break;
    at += step;
  }
  return false;
}

}  // namespace platform
