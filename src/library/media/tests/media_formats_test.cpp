/*
 * Exercises the low-level readers for ISO boxes, EBML elements and MPEG audio frame headers on
 * byte strings built in the tests. The box readers work through a FileWindow over an in-memory
 * file, while the EBML and MP3 readers take bytes directly. For both container formats the central
 * rule is that children fill their range without gaps or overruns, and the refused inputs each
 * break a size, a boundary or a reserved value.
 */
#include "library/media/media_formats.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "library/tests/media_files.h"

namespace library {
namespace {

using namespace testing;
using namespace std::string_literals;

// The span borrows the string's storage, so the string has to outlive every use of the result; the
// tests keep it in a named variable. The cast makes bytes above 0x7F read as 128 to 255.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

struct BoxCase {
  const char* name;
  std::string bytes;
  std::string error;  // empty: success
  std::size_t count = 0;
};

TEST(IsoBoxes, TileTheRangeOrFailWithTheReadersText) {
  // A 32-bit size of 1 says that a 64-bit size follows the type. Here that size is 2^64 - 1: a
  // bounds check that added it to a position above 0 would wrap round and let it pass.
  const std::string max64 = be(1, 4) + "free" + be(std::numeric_limits<std::uint64_t>::max(), 8);
  // The lower limits depend on the header in use: 7 is one less than the plain 8-byte header, and
  // 15 is one less than the 16-byte header with a 64-bit size. A size of 0 is no error and means
  // that the box reaches the end of the range.
  const BoxCase cases[] = {
      {"empty range", "", "", 0},
      {"two boxes", box("free", "ab") + box("skip", ""), "", 2},
      {"64-bit size", box64("mdat", "xyz") + box("free", ""), "", 2},
      {"size zero runs to the end", box("free", "") + be(0, 4) + "mdat" + "payload", "", 2},
      {"fewer than 8 bytes left", box("free", "") + "1234567", "invalid ISO box boundary"},
      {"size beyond the range", be(100, 4) + "free", "invalid ISO box length"},
      {"size below the header", be(7, 4) + "free", "invalid ISO box length"},
      {"64-bit size below its header", be(1, 4) + "free" + be(15, 8), "invalid ISO box length"},
      {"64-bit size near 2^64", max64, "invalid ISO box length"},
      {"truncated extended header", be(1, 4) + "free" + "1234", "truncated extended ISO box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::OpenFile file = memory_file(c.bytes);
    FileWindow window(file.fd.get(), file.size);
    auto boxes = parse_iso_boxes(window, 0, file.size);
    if (c.error.empty()) {
      ASSERT_TRUE(boxes) << boxes.error();
      EXPECT_EQ(boxes->size(), c.count);
      // `start` is where the payload begins, so it lies past the previous box's end by at least a
      // header, and it equals `end` for an empty box. Ending exactly at file.size proves that no
      // bytes were left over.
      std::uint64_t at = 0;
      for (const auto& b : *boxes) {
        EXPECT_GT(b.start, at);
        EXPECT_LE(b.start, b.end);
        at = b.end;
      }
      EXPECT_EQ(at, file.size);
    } else {
      ASSERT_FALSE(boxes);
      EXPECT_EQ(boxes.error(), c.error);
    }
  }
}

TEST(IsoBoxes, RangeRulesAndReadErrors) {
  const std::string bytes = box("free", "abcd");
  platform::OpenFile file = memory_file(bytes);
  FileWindow window(file.fd.get(), file.size);
  // A start after the end is an error, but an empty range is a valid list of no boxes, even at
  // offset 3 where no box begins.
  EXPECT_EQ(parse_iso_boxes(window, 5, 4).error(), "misaligned ISO boxes");
  EXPECT_TRUE(parse_iso_boxes(window, 3, 3)->empty());
  // The caller's end beyond the file: the header read comes up short.
  FileWindow longer(file.fd.get(), 100);
  EXPECT_EQ(parse_iso_boxes(longer, 12, 100).error(), "No data available (os error 61)");
}

TEST(IsoBoxes, OnlyAHandlerOfVideoMakesAVideoTrack) {
  // The handler type sits at bytes 8 to 12 of the `hdlr` payload, so 11 bytes cannot hold it. The
  // `hdlr` has to lie directly in `mdia`; one inside `minf` does not count. Unreadable children
  // make the answer false, not an error.
  const std::pair<std::string, bool> cases[] = {
      {handler_track("vide"), true},
      {handler_track("soun"), false},
      {box("trak", box("mdia", box("hdlr", std::string(11, '\0')))), false},  // payload under 12 bytes
      {box("trak", box("mdia", "junk")), false},
      {box("trak", box("minf", box("hdlr", std::string(8, '\0') + "vide" + std::string(12, '\0')))), false},
  };
  for (const auto& [bytes, video] : cases) {
    platform::OpenFile file = memory_file(bytes);
    FileWindow window(file.fd.get(), file.size);
    auto top = parse_iso_boxes(window, 0, file.size);
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(iso_track_is_video(window, top->front()), video);
  }
}

TEST(Ebml, ChildrenTileTheRangeExactly) {
  // The first element takes two identifier bytes, one size byte and one data byte, which gives
  // data_start 3 and end 4. The second must begin right there.
  const std::string two = ebml(0x4286, "\x01") + ebml(0x4282, "webm");
  const auto children = ebml_children(bytes_of(two), 0, two.size());
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  EXPECT_EQ((*children)[0].id, 0x4286u);
  EXPECT_EQ((*children)[0].data_start, 3u);
  EXPECT_EQ((*children)[0].end, 4u);
  EXPECT_EQ((*children)[1].id, 0x4282u);
  EXPECT_EQ((*children)[1].end, two.size());

  // The `s` suffix keeps zero bytes inside the literals, which a plain C string would cut off. The
  // size byte 0x85 announces five data bytes where two follow, and 0xFF is the one-byte form of an
  // unknown size, which gives a child no end.
  const std::pair<const char*, std::string> refused[] = {
      {"identifier below 0x10", "\x0F\x81x"s},
      {"size byte zero", "\x42\x86\x00\x01"s},
      {"unknown size", "\x42\x86\xFF"s},
      {"data beyond the range", "\x42\x86\x85xy"s},
      {"size of 2^56 - 2 in eight bytes", "\x42\x86\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE"s},
      {"identifier cut off", "\x1A\x45"s},
      {"trailing byte", two + "\x42"},
  };
  for (const auto& [name, bytes] : refused) {
    EXPECT_FALSE(ebml_children(bytes_of(bytes), 0, bytes.size())) << name;
  }
  EXPECT_FALSE(ebml_children(bytes_of(two), 0, two.size() + 1));
  EXPECT_FALSE(ebml_children(bytes_of(two), 3, 2));
  EXPECT_TRUE(ebml_children(bytes_of(two), 2, 2)->empty());
}

TEST(Ebml, HeadersKeepTheIdentifierMarkerAndKnowUnknownSizes) {
  // After the four identifier bytes come eight size bytes whose value bits are all ones. That
  // means unknown, so the header is readable, data starts at 12, and the size is absent instead of
  // a huge number.
  const std::string segment = "\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s;
  auto header = ebml_header(bytes_of(segment), 0);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->id, 0x18538067u);
  EXPECT_EQ(header->data_start, 12u);
  EXPECT_FALSE(header->size);

  // One less than all ones is an ordinary size, the largest that eight bytes can state.
  // ebml_header reports it without asking whether the data is there; ebml_children refuses the
  // same bytes.
  const std::string largest = "\x42\x86\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE"s;
  auto big = ebml_header(bytes_of(largest), 0);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size, (std::uint64_t{1} << 56) - 2);
  EXPECT_FALSE(ebml_header(bytes_of(largest), largest.size()));
}

TEST(Ebml, IntegersAndFloats) {
  const std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08\x09"s;
  const auto bytes = bytes_of(data);
  // The braces give the element's end first and its data start last. {2, 0, 0} covers bytes 0 and
  // 1, nine bytes are too wide for the result, and {3, 0, 3} is an empty element, which yields no
  // value.
  EXPECT_EQ(ebml_uint(bytes, {2, 0, 0}), 0x0102u);
  EXPECT_EQ(ebml_uint(bytes, {8, 0, 0}), 0x0102030405060708u);
  EXPECT_FALSE(ebml_uint(bytes, {9, 0, 0}));
  EXPECT_FALSE(ebml_uint(bytes, {3, 0, 3}));

  // Four and eight bytes are the accepted float widths. {16, 0, 8} has a valid width of eight but
  // begins where the buffer ends, so the bounds must be checked as well.
  const std::string single = be(std::bit_cast<std::uint32_t>(2.5f), 4);
  EXPECT_EQ(ebml_float(bytes_of(single), {4, 0, 0}), 2.5);
  const std::string twice = be(std::bit_cast<std::uint64_t>(5000.0), 8);
  EXPECT_EQ(ebml_float(bytes_of(twice), {8, 0, 0}), 5000.0);
  EXPECT_FALSE(ebml_float(bytes_of(twice), {2, 0, 0}));
  EXPECT_FALSE(ebml_float(bytes_of(twice), {16, 0, 8}));
}

struct FrameCase {
  std::array<unsigned char, 4> header;
  std::optional<Mp3Frame> frame;
};

TEST(Mp3Frames, HeadersFollowTheStandardTables) {
  // In the third byte the high four bits select the bit rate, the next two the sample rate, and
  // 0x02 adds padding: 0x92 differs from 0x90 by that bit, hence 418 instead of 417. The top two
  // bits of the fourth byte give the channel mode, where 0xC0 is mono. The MPEG-2 Layer II row
  // uses the factor 144000, so 144000 * 8 / 22050 = 52.
  const FrameCase cases[] = {
      // MPEG-1 Layer III 128 kbit/s 44.1 kHz: 144000 * 128 / 44100 = 417, plus padding.
      {{0xFF, 0xFB, 0x90, 0x00}, Mp3Frame{417, 44100, 1152, 2}},
      {{0xFF, 0xFB, 0x92, 0xC0}, Mp3Frame{418, 44100, 1152, 1}},
      // MPEG-1 Layer I 32 kbit/s 48 kHz: (12000 * 32 / 48000) * 4 = 32.
      {{0xFF, 0xFF, 0x14, 0x00}, Mp3Frame{32, 48000, 384, 2}},
      // MPEG-1 Layer II 384 kbit/s 32 kHz: 144000 * 384 / 32000 = 1728.
      {{0xFF, 0xFD, 0xE8, 0x40}, Mp3Frame{1728, 32000, 1152, 2}},
      // MPEG-2 Layer III 8 kbit/s 22.05 kHz: 72000 * 8 / 22050 = 26.
      {{0xFF, 0xF3, 0x10, 0xC0}, Mp3Frame{26, 22050, 576, 1}},
      // MPEG-2.5 Layer III 160 kbit/s 8 kHz: 72000 * 160 / 8000 = 1440.
      {{0xFF, 0xE3, 0xE8, 0x00}, Mp3Frame{1440, 8000, 576, 2}},
      // MPEG-2 Layer II keeps 1152 samples.
      {{0xFF, 0xF5, 0x10, 0x00}, Mp3Frame{52, 22050, 1152, 2}},
      {{0xFE, 0xFB, 0x90, 0x00}, std::nullopt},  // no sync
      {{0xFF, 0xDB, 0x90, 0x00}, std::nullopt},  // sync bits incomplete
      {{0xFF, 0xEB, 0x90, 0x00}, std::nullopt},  // reserved version
      {{0xFF, 0xF9, 0x90, 0x00}, std::nullopt},  // reserved layer
      {{0xFF, 0xFB, 0x00, 0x00}, std::nullopt},  // free bit rate
      {{0xFF, 0xFB, 0xF0, 0x00}, std::nullopt},  // bad bit rate
      {{0xFF, 0xFB, 0x9C, 0x00}, std::nullopt},  // reserved sample rate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.header));
    const auto frame = parse_mp3_frame(c.header);
    // This has to stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(frame.has_value(), c.frame.has_value());
    if (!frame) continue;
    EXPECT_EQ(frame->length, c.frame->length);
    EXPECT_EQ(frame->sample_rate, c.frame->sample_rate);
    EXPECT_EQ(frame->samples, c.frame->samples);
    EXPECT_EQ(frame->channels, c.frame->channels);
  }
}

}  // namespace
}  // namespace library
