#include "platform/file_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
using platform::detect_file_type;

// A box of the ISO base media format: size, "ftyp", major brand, minor version, compatible brands.
std::string ftyp(std::string_view major, std::string_view compatible = "") {
  const std::size_t size = 16 + compatible.size();
  std::string box = {'\0', '\0', '\0', static_cast<char>(size)};
  return box + "ftyp" + std::string(major) + "\0\0\0\0"s + std::string(compatible) + "\0\0\0\x08moov"s;
}

std::string riff(std::string_view form) { return "RIFF\x24\0\0\0"s + std::string(form) + "fmt "; }

std::string transport_stream() {
  std::string packets(3 * 188, '\xFF');
  for (std::size_t at = 0; at < packets.size(); at += 188) packets[at] = 'G';
  return packets;
}

TEST(FileType, RecognisesImagesVideosAndTheFormatsThatOnlyPretend) {
  struct Case {
    std::string bytes;
    const char* mime;  // nullptr: nothing recognised
  };
  const Case cases[] = {
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, "image/png"},
      {"GIF89a\x01\0"s, "image/gif"},
      {"GIF87a"s, "image/gif"},
      {riff("WEBP"), "image/webp"},
      {"BM\x36\0\0\0\0\0\0\0\x36\0"s, "image/bmp"},
      {"BMW is a car"s, nullptr},
      {"II*\0\x08\0\0\0"s, "image/tiff"},
      {"MM\0*\0\0\0\x08"s, "image/tiff"},
      {ftyp("heic", "mif1heic"), "image/heic"},
      {ftyp("mif1", "mif1heic"), "image/heif"},
      {ftyp("avif", "avifmif1"), "image/avif"},
      {ftyp("isom", "isomiso2avc1mp41"), "video/mp4"},
      {ftyp("mp42"), "video/mp4"},
      {ftyp("M4V ", "M4V mp42isom"), "video/x-m4v"},
      {ftyp("qt  ", "qt  "), "video/quicktime"},
      {ftyp("XYZW", "XYZWqt  "), "video/quicktime"},  // unknown major brand: a compatible one decides
      {ftyp("XYZW", "ABCD"), nullptr},
      {ftyp("M4A ", "M4A isom"), "audio/mp4"},
      {"\0\0\0\x08wide\0\0\0\x10mdat"s, "video/quicktime"},
      {"\0\0\x01\x00moov"s, "video/quicktime"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"\x1A\x45\xDF\xA3\xA3\x42\x86\x81\x01\x42\x82\x88matroska"s, "video/x-matroska"},
      {riff("AVI "), "video/x-msvideo"},
      {transport_stream(), "video/mp2t"},
      {"Good news, " + std::string(200, 'x'), nullptr},
      {riff("WAVE"), "audio/wav"},
      {"ID3\x04\0\0"s, "audio/mpeg"},
      {"OggS\0\x02"s + std::string(22, '\0') + "\x80theora"s, "video/ogg"},
      {"OggS\0\x02"s + std::string(22, '\0') + "\x01vorbis"s, "audio/ogg"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1F\x8B\x08\0"s, "application/gzip"},
      {"\xFD"
       "7zXZ\0\0"s,
       "application/x-xz"},
      {"\x7F"
       "ELF\x02\x01"s,
       "application/x-elf"},
      {std::string(257, '\0') + "ustar\0"
                                "00"s,
       "application/x-tar"},
      {"\0asm\x01\0\0\0"s, "application/wasm"},
      {"\0\0\0\x08"
       "free\0\0\0\x10mdat"s,
       "video/quicktime"},
      {"\xFF\xFB\x90\x00"s, "audio/mpeg"},  // an MPEG-1 layer III frame without a tag
      {"\xFF\xF1\x50\x80"s, "audio/aac"},   // ADTS
      {"\xFF\xE0\x00\x00"s, nullptr},       // reserved layer: no frame
      {"!<arch>\ndebian-binary   "s, "application/vnd.debian.binary-package"},
      {"!<arch>\n/               "s, "application/x-archive"},
      {"\x04\x22\x4D\x18\x64\x40"s, "application/x-lz4"},
      {"AT&TFORM\0\0\0\x10"
       "DJVU"s,
       "image/vnd.djvu"},
      {"\xEF\xBB\xBFplain text\n"s, "text/plain"},
      {"#!/bin/sh\necho hi\n"s, "text/x-script"},
      {"<!doctype html><title>x</title>"s, "text/html"},
      {"<!DOCTYPE HTML PUBLIC"s, "text/html"},
      {"<html lang=\"ja\">"s, "text/html"},
      {"<!doctype htm"s, nullptr},
      {"plain text\n"s, nullptr},
      {""s, nullptr},
      {"\xFF\xD8"s, nullptr},  // too short for the signature
  };
  for (const auto& c : cases) {
    const auto type = detect_file_type(c.bytes);
    if (c.mime == nullptr) {
      EXPECT_FALSE(type.has_value()) << c.bytes << " -> " << type.value_or("");
    } else {
      EXPECT_EQ(type.value_or("(none)"), c.mime) << c.bytes;
    }
  }
}

TEST(FileType, LooksOnlyAtTheLeadingWindow) {
  // A tar header's magic lies at 257; a signature beyond the window is never consulted.
  std::string far(platform::file_type_window, ' ');
  far += "%PDF-";
  EXPECT_FALSE(detect_file_type(far).has_value());
  std::string near = "\x89PNG\r\n\x1A\n"s + std::string(3 * platform::file_type_window, '\0');
  EXPECT_EQ(detect_file_type(near).value_or(""), "image/png");
}

// The chunks of a WebP container: tag, little-endian size, data padded to an even length.
std::string webp_chunk(std::string_view tag, std::string_view data) {
  const std::size_t n = data.size();
  std::string size = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), '\0', '\0'};
  return std::string(tag) + size + std::string(data) + (n % 2 == 1 ? "\0"s : ""s);
}
std::string webp(std::string_view chunks) { return "RIFF\0\0\0\0WEBP"s + std::string(chunks); }
// The ten bytes of a VP8X header: flags, three reserved bytes, canvas width and height less one.
std::string vp8x(char flags) { return webp_chunk("VP8X", std::string(1, flags) + std::string(9, '\0')); }

TEST(FileType, AnimatedWebpIsKnownByItsFlagOrItsFrames) {
  const std::pair<std::string, bool> cases[] = {
      {webp(vp8x('\x02') + webp_chunk("ANIM", std::string(6, '\0')) + webp_chunk("ANMF", std::string(30, '\0'))), true},
      {webp(vp8x('\x12')), true},                                       // alpha and animation
      {webp(vp8x('\0') + webp_chunk("ICCP", "abc") + webp_chunk("ANMF", "")), true},  // frames after an odd chunk
      {webp(vp8x('\x10') + webp_chunk("ALPH", "x") + webp_chunk("VP8 ", "frame")), false},
      {webp(webp_chunk("VP8 ", "frame")), false},
      {webp(webp_chunk("VP8L", "frame")), false},
      {webp(webp_chunk("VP8 ", std::string(20'000, 'x'))), false},      // a chunk past the bytes read
      {webp("VP8X"), false},                                            // cut inside the first header
      {"RIFF\0\0\0\0WAVE"s + webp_chunk("ANIM", ""), false},             // another RIFF form
  };
  for (const auto& [bytes, animated] : cases) EXPECT_EQ(platform::is_animated_webp(bytes), animated) << bytes.size();
}

// A manual post is made of the seven video and photo extensions, each with the type every other
// use gives it too; nothing else, and no other spelling, is one.
TEST(FileType, ManualSourcesNameTheirTypeByTheOneExtensionTable) {
  using platform::ExtensionUse;
  struct Case {
    const char* extension;
    std::optional<std::string_view> type;
  };
  const Case cases[] = {
      {"mp4", "video/mp4"},   {"mov", "video/quicktime"}, {"webm", "video/webm"}, {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"png", "image/png"},       {"webp", "image/webp"}, {"gif", std::nullopt},
      {"m4v", std::nullopt},  {"mkv", std::nullopt},      {"svg", std::nullopt},  {"JPG", std::nullopt},
      {"txt", std::nullopt},  {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(platform::extension_media_type(c.extension, ExtensionUse::manual_source), c.type);
    if (c.type) {
      EXPECT_EQ(platform::extension_media_type(c.extension, ExtensionUse::served_media), c.type);
    }
  }
}

TEST(FileType, ServedTypeFollowsTheMediaServersOwnRules) {
  struct Case {
    std::string bytes;
    const char* extension;
    const char* served;
  };
  const Case cases[] = {
      {ftyp("heic", "mif1heic"), "heic", "video/mp4"},  // only QuickTime, M4A/M4B and AVIF brands differ
      {ftyp("M4V ", "M4V mp42isom"), "", "video/mp4"},
      {ftyp("M4B "), "", "audio/mp4"},
      {ftyp("avis"), "", "image/avif"},
      {"\0\0\0\x08"
       "ftyp"s,
       "mp4", "video/mp4"},    // a box too short to name a brand: the extension
      {"OggS\0\x02"s + std::string(22, '\0') + "\x80theora"s, "ogv", "video/ogg"},
      {"OggS\0\x02"s + std::string(22, '\0') + "\x80theora"s, "ogg", "audio/ogg"},
      {"\xFF\xF1\x50\x80"s, "", "audio/aac"},            // ADTS
      {"\xFF\xFB\x90\x00"s, "", "audio/mpeg"},           // MPEG-1 layer III frame
      {"\xFF\xE0\x00\x00"s, "bin", "application/octet-stream"},  // reserved layer: not a frame
      {"\x1A\x45\xDF\xA3\xA3\x42\x82\x40\x04webm"s, "", "video/webm"},
      {"true\0\x01"s, "", "font/ttf"},
      {"%PDF-1.7\n"s, "png", "image/png"},                  // not a served format: the extension decides
      {"{}"s, "json", "application/json"},
      {"\x89PNG\r\n\x1A\n"s, "svg", "image/svg+xml"},   // text formats by extension alone
      {""s, "mkv", "video/x-matroska"},
      {""s, "exe", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::serving_media_type(c.bytes, c.extension), c.served) << c.extension << " " << c.bytes;
  }
  // Only the first bytes count, as many as the server reads.
  const std::string late = "\x1A\x45\xDF\xA3" + std::string(platform::serving_window, 'x') + "webm";
  EXPECT_EQ(platform::serving_media_type(late, ""), "video/x-matroska");
}

}  // namespace
