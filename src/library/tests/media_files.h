#pragma once
// Test material for the media readers: the small files in tests/media, and builders of
// synthetic bytes for the cases those files do not show (zero sizes, odd brands, 64-bit boxes).

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <iosfwd>

#include "domain/library_error.h"
#include "platform/file_read.h"
#include "platform/tests/temp_dir.h"

namespace domain {
// Readable failures of EXPECT_EQ on errors.
void PrintTo(const LibraryError& error, std::ostream* out);
}  // namespace domain

namespace library::testing {

// The bytes of a file in tests/media.
std::string media_file(std::string_view name);
std::filesystem::path media_path(std::string_view name);

// What a program (an absolute path first in `argv`) prints to standard output, and whether it
// exited with 0; its standard input and error are the null device.
std::pair<std::string, bool> run_program(const std::vector<std::string>& argv);

// The absolute path of a program on PATH, or "" when there is none. The media producers the
// tests make files with are installed with the build's packages (scripts/install-deps.sh): a test
// that needs one fails without it, it does not skip.
std::string machine_tool(std::string_view name);

// A fresh directory below the system's temporary directory, removed with the object.
class TempDir : public platform::testing::TemporaryDirectory {
 public:
  TempDir() : TemporaryDirectory("tolmira-library-") {}
  // Writes `bytes` to `relative` (parents created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;
};

// The bytes of a file ("" when it cannot be read), and the sorted names of a directory's entries.
std::string file_content(const std::filesystem::path& path);
std::vector<std::string> entry_names(const std::filesystem::path& directory);

// An anonymous regular file holding `bytes`, opened for reading.
platform::OpenFile memory_file(std::string_view bytes);

// Big- and little-endian integers of `count` bytes.
std::string be(std::uint64_t value, std::size_t count);
std::string le(std::uint64_t value, std::size_t count);

// ISO boxes: size, type, payload (`box64` with the 64-bit size form).
std::string box(std::string_view type, std::string_view payload);
std::string box64(std::string_view type, std::string_view payload);
// The major brand is listed among the compatible ones too, as muxers write it.
std::string ftyp(std::string_view major, std::initializer_list<std::string_view> compatible);
std::string handler_track(std::string_view handler, std::uint32_t width = 0, std::uint32_t height = 0,
                          int tkhd_version = 0);
std::string mvhd(std::uint64_t timescale, std::uint64_t duration, int version = 0);

// EBML: an element of `id` (its bytes as written, marker included) with a minimal size field.
std::string ebml(std::uint64_t id, std::string_view data);
std::string ebml_uint_element(std::uint64_t id, std::uint64_t value);
std::string ebml_float_element(std::uint64_t id, double value);
std::string webm(std::string_view doc_type, std::string_view info, std::string_view tracks);
std::string webm_video_track(std::uint64_t width, std::uint64_t height, std::uint64_t type = 1);

// A WAV of `fmt ` and `data` chunks with `extra` chunks between them.
std::string wav(std::uint32_t channels, std::uint32_t rate, std::uint32_t data_bytes, std::string_view extra = "");

// A PNG signature and IHDR of the given size (no image data).
std::string png(std::uint32_t width, std::uint32_t height);
// A JPEG start with an APP0 segment and a baseline SOF0.
std::string jpeg(std::uint16_t width, std::uint16_t height);

// A JPEG whose APP1 EXIF names `orientation` in IFD0 (big- or little-endian), then `jpeg`.
std::string exif_jpeg(std::uint16_t width, std::uint16_t height, std::uint16_t orientation, bool big_endian = false);
// A mono IMA ADPCM WAV of `rate` Hz whose fact chunk counts `samples` (8 bytes of data).
std::string adpcm_wav(std::uint32_t rate, std::uint32_t samples);

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo unless `mono`: 417 bytes with padding 0.
std::string mp3_frame(bool mono = false, bool padding = false);

}  // namespace library::testing
