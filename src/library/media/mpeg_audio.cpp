/*
 * Decodes ID3v2 sizes and MPEG audio frame headers from bytes the caller has already read, keeping
 * no state between calls. The MP3 walk in technical.cpp skips a leading tag by the offset computed
 * here, then steps from frame to frame by each decoded length. The tables turn a header's index
 * fields into rates, and validation has to come before those lookups.
 */
#include "library/media/media_formats.h"

namespace library {

namespace {

// Bit rates in kbit/s by bit-rate index 1 to 14 (ISO/IEC 11172-3 and 13818-3).
constexpr std::uint32_t mpeg1_layer1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr std::uint32_t mpeg1_layer2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr std::uint32_t mpeg1_layer3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::uint32_t mpeg2_layer1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr std::uint32_t mpeg2_layer23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr std::uint32_t mpeg1_rates[3] = {44100, 48000, 32000};

}  // namespace

std::optional<std::uint64_t> id3_tag_end(std::span<const unsigned char, 10> tag) {
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if (tag[i] >= 0x80) return std::nullopt;
    // Seven bits per byte, highest first: 00 00 02 01 gives 2 * 128 + 1 = 257, so the result is
    // 267.
    size = (size << 7) | tag[i];
  }
  return size + 10;
}

std::optional<Mp3Frame> parse_mp3_frame(std::span<const unsigned char, 4> header) {
  const unsigned b1 = header[1];
  const unsigned b2 = header[2];
  const unsigned b3 = header[3];
  if (header[0] != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const unsigned layer = (b1 >> 1) & 3;    // 3: Layer I, 2: Layer II, 1: Layer III
  const unsigned bitrate_index = b2 >> 4;
  const unsigned rate_index = (b2 >> 2) & 3;
  // Bit-rate index 15 and rate index 3 would read past the ends of the tables below.
  if (version == 1 || layer == 0 || bitrate_index < 1 || bitrate_index > 14 || rate_index == 3) return std::nullopt;

  const bool mpeg1 = version == 3;
  const std::uint32_t* bitrates = nullptr;
  if (mpeg1) {
    bitrates = layer == 3 ? mpeg1_layer1 : layer == 2 ? mpeg1_layer2 : mpeg1_layer3;
  } else {
    bitrates = layer == 3 ? mpeg2_layer1 : mpeg2_layer23;
  }
  const std::uint32_t bitrate = bitrates[bitrate_index];
  // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100, 22050, 11025.
  const std::uint32_t rate = mpeg1_rates[rate_index] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
  const std::uint32_t padding = (b2 >> 1) & 1;

  Mp3Frame frame;
  frame.sample_rate = rate;
  frame.channels = (b3 >> 6) == 3 ? 1 : 2;
  if (layer == 3) {
    frame.length = (12'000 * bitrate / rate + padding) * 4;
    frame.samples = 384;
  } else if (layer == 2 || mpeg1) {
    // For example, 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
    frame.length = 144'000 * bitrate / rate + padding;
    frame.samples = 1152;
  } else {
    frame.length = 72'000 * bitrate / rate + padding;
    frame.samples = 576;
  }
  if (frame.length < 4) return std::nullopt;
  return frame;
}

}  // namespace library
