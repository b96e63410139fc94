// A bounded mutation loop over small media files through every reader of media probing: each
// mutated file goes through detection and through the technical reader of every format (whatever
// detection said), and its head through the EBML and MPEG frame readers. Nothing may crash, hang
// or read outside the file; the results themselves are not checked. Deterministic: a fixed seed.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "library/media/file_type_rules.h"
#include "library/media/media_formats.h"
#include "library/media/media_probe.h"
#include "library/tests/media_files.h"

namespace library {
namespace {

using namespace testing;

std::vector<std::string> seeds() {
  std::vector<std::string> files;
  for (const char* name :
       {"still.png", "still.jpg", "tone.wav", "tone.mp3", "tag.mp3", "clip.mp4", "fragmented.mp4", "clip.webm"}) {
    files.push_back(media_file(name));
  }
  files.push_back(ftyp("isom", {"mp41"}) + box("moov", mvhd(600, 1500, 1) + handler_track("vide", 1280, 720, 1)) +
                  box64("mdat", "xyz"));
  files.push_back(webm("webm", ebml_uint_element(0x2AD7B1, 1000000) + ebml_float_element(0x4489, 5000.0),
                       webm_video_track(320, 240)));
  files.push_back(mp3_frame() + mp3_frame(false, true) + "TAG" + std::string(125, ' '));
  files.push_back(wav(2, 8000, 64, "LIST" + le(3, 4) + std::string("abc\0", 4)));
  files.push_back(exif_jpeg(64, 48, 6));
  files.push_back(adpcm_wav(22050, 2034));
  files.push_back(R"({"presetVersion": 1, "kind": "vfx", "engine": "x", "durationFrames": [1, {"a": null}]})");
  return files;
}

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  std::string mutate(std::string bytes) {
    const int steps = 1 + static_cast<int>(below(4));
    for (int i = 0; i < steps; ++i) step(bytes);
    return bytes;
  }

 private:
  std::uint64_t below(std::uint64_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_);
  }

  void step(std::string& bytes) {
    static constexpr unsigned char interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    const std::size_t at = bytes.empty() ? 0 : static_cast<std::size_t>(below(bytes.size()));
    switch (below(7)) {
      case 0:  // flip a bit
        if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
        break;
      case 1:  // an interesting byte
        if (!bytes.empty()) bytes[at] = static_cast<char>(interesting[below(sizeof interesting)]);
        break;
      case 2:  // a run of 0xFF or 0x00 over a size field
        for (std::size_t i = at; i < bytes.size() && i < at + 8; ++i) bytes[i] = below(2) ? '\xFF' : '\0';
        break;
      case 3:  // cut the file
        bytes.resize(at);
        break;
      case 4:  // drop a piece
        bytes.erase(at, static_cast<std::size_t>(below(64)));
        break;
      case 5:  // repeat a piece
        bytes.insert(at, bytes.substr(at, static_cast<std::size_t>(below(64))));
        break;
      default:  // random bytes
        for (std::size_t i = at; i < bytes.size() && i < at + 4; ++i) bytes[i] = static_cast<char>(below(256));
        break;
    }
  }

  std::mt19937 random_;
};

TEST(ParserFuzz, MutatedFilesNeverBreakAReader) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(4);
  const std::vector<std::string> files = seeds();
  platform::UniqueFd fd(::memfd_create("tolmira-fuzz", MFD_CLOEXEC));
  ASSERT_TRUE(fd);
  static constexpr std::pair<std::string_view, std::string_view> formats[] = {
      {"png", "image/png"}, {"jpg", "image/jpeg"},  {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
      {"mp4", "video/mp4"}, {"webm", "video/webm"}, {"ttf", "font/ttf"},   {"json", "application/json"},
  };

  Mutator mutator(20240611);
  std::size_t runs = 0;
  std::size_t detected = 0;
  constexpr std::size_t max_runs = 40'000;
  while (runs < max_runs && clock::now() < deadline) {
    const std::string bytes = mutator.mutate(files[runs % files.size()]);
    ++runs;
    ASSERT_EQ(::ftruncate(fd.get(), 0), 0);
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const std::uint64_t size = bytes.size();

    auto content = detect_open_file_type(fd.get(), size, "/fuzz");
    if (content) {
      ++detected;
      static_cast<void>(technical_metadata(fd.get(), "/fuzz", size, *content));
      static_cast<void>(validate_registration_file_type("vfx", content->extension, *content, "/fuzz"));
    }
    const std::string head = bytes.substr(0, head_size);
    for (const auto& [extension, mime] : formats) {
      const DetectedContent forced{extension, mime, head};
      static_cast<void>(technical_metadata(fd.get(), "/fuzz", size, forced));
    }
    const std::span<const unsigned char> view(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    for (std::size_t at = 0; at < view.size() && at < 64; ++at) {
      static_cast<void>(ebml_children(view, at, view.size()));
      if (view.size() - at >= 4)
        static_cast<void>(parse_mp3_frame(std::span<const unsigned char, 4>(view.data() + at, 4)));
    }
  }
  // Figures for whoever reads the log; a slow machine simply runs fewer cases.
  std::printf("fuzz: %zu mutated files, %zu detected as some format\n", runs, detected);
  EXPECT_GT(runs, 100u);
}

}  // namespace
}  // namespace library
