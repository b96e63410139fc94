/*
 * Checks read_picture_header and jpeg_scans on real pictures made at test time, and on variants
 * whose bytes are patched, cut short or padded. Tests build pictures in a temporary directory,
 * load them as strings, alter the strings and pass them through header_of or scans_of. Those
 * helpers write the bytes back to a file and open it, because the code under test works from a
 * descriptor and a size.
 */
#include "platform/picture_header.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/pictures.h"
#include "platform/tests/temp_dir.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class PictureHeaderTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return made.path() / name; }

  // The header of the bytes, read through a head of at most `head` bytes as a caller would.
  std::expected<PictureHeader, PictureHeaderProblem> header_of(const std::string& bytes, PictureFormat format,
                                                               std::size_t head = 131072) {
    // Each call reuses this one file; put_bytes truncates it, so no tail of a longer earlier
    // picture remains.
    const fs::path file = path("read.bin");
    testing::put_bytes(file, bytes);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // substr clamps, so a picture shorter than the head is handed over whole. The reader still
    // gets the full size and the descriptor, which lets it go on past the head.
    const std::string first = bytes.substr(0, head);
    HeaderReader reader(first, fd.get(), bytes.size());
    return read_picture_header(format, reader);
  }

  JpegScans scans_of(const std::string& bytes, std::size_t limit = 200) {
    const fs::path file = path("scans.jpg");
    testing::put_bytes(file, bytes);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    auto scans = jpeg_scans(fd.get(), bytes.size(), limit);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
    // here and an empty result lets the caller carry on.
    EXPECT_TRUE(scans);
    return scans.value_or(JpegScans{});
  }

  // gtest builds a new fixture for each test, so names such as photo.jpg can recur between tests.
  testing::TemporaryDirectory made{"picture-header-test-"};
};

TEST_F(PictureHeaderTest, ReadsTheStatedSizeOfEachKindOfPicture) {
  testing::make_picture(path("art.png"), "320x200", "gradient:red-blue");
  testing::make_picture(path("dot.png"), "1x1", "xc:red");
  testing::make_picture(path("photo.jpg"), "640x480", "gradient:red-blue");
  testing::make_picture(path("layered.jpg"), "640x480", "gradient:red-blue", "-interlace Plane");
  testing::make_picture(path("grey.jpg"), "64x48", "gradient:white-black", "-colorspace Gray");
  testing::make_picture(path("turned.jpg"), "64x48", "gradient:red-blue");
  // With -n exiftool takes the raw number 6 instead of a description. Only the tag changes, not
  // the pixels, so the expected size stays 64x48 and is not swapped to 48x64.
  testing::run_tool("exiftool -q -overwrite_original -n -Orientation=6 '" + path("turned.jpg").string() + "'");
  const std::string dot = testing::file_bytes(path("dot.png"));
  const std::string photo = testing::file_bytes(path("photo.jpg"));

  struct Case {
    std::string name;
    std::string bytes;
    PictureFormat format;
    std::uint64_t width, height;
    std::optional<unsigned> orientation = std::nullopt;
    bool progressive = false;
    unsigned components = 0;
  };
  // The PNG rows rely on the defaults: no orientation, not progressive, 0 components. The rows
  // "stating" a size patch only the header of a small picture, so huge dimensions are tested
  // without making a huge file.
  const std::vector<Case> cases = {
      {"png", testing::file_bytes(path("art.png")), PictureFormat::png, 320, 200},
      {"png stating 65535 x 65535", testing::png_stating(dot, 65535, 65535), PictureFormat::png, 65535, 65535},
      {"baseline jpeg", photo, PictureFormat::jpeg, 640, 480, std::nullopt, false, 3},
      {"progressive jpeg", testing::file_bytes(path("layered.jpg")), PictureFormat::jpeg, 640, 480, std::nullopt, true,
       3},
      {"grey jpeg", testing::file_bytes(path("grey.jpg")), PictureFormat::jpeg, 64, 48, std::nullopt, false, 1},
      {"turned jpeg", testing::file_bytes(path("turned.jpg")), PictureFormat::jpeg, 64, 48, 6u, false, 3},
      {"jpeg stating 65500 x 65500", testing::jpeg_stating(photo, 65500, 65500), PictureFormat::jpeg, 65500, 65500,
       std::nullopt, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = header_of(c.bytes, c.format);
    // Ends the whole test at the first row that fails, so later rows are not run then.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, c.format);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->orientation, c.orientation);
    EXPECT_EQ(header->progressive, c.progressive);
    EXPECT_EQ(header->components, c.components);
  }
}

TEST_F(PictureHeaderTest, FindsTheFrameHeaderPastTheHeadAndRefusesWhatStatesNoSize) {
  testing::make_picture(path("dot.png"), "1x1", "xc:red");
  testing::make_picture(path("photo.jpg"), "64x48", "gradient:red-blue");
  const std::string photo = testing::file_bytes(path("photo.jpg"));
  // An ICC profile's worth of comment segments pushes the frame header past a short head.
  const std::string comment = std::string("\xFF\xFE\x10\x00", 4) + std::string(0x1000 - 2, 'c');
  // Keeps the two-byte start marker in front, then the comments, then the rest of the photo. Each
  // comment takes 4098 bytes (its length field of 0x1000 counts itself but not the marker), so
  // eight of them move everything after the start marker by 32784 bytes.
  std::string padded = photo.substr(0, 2);
  for (int i = 0; i < 8; ++i) padded.append(comment);
  padded.append(photo, 2);
  // A head of 1024 bytes ends inside the first comment, so the size can be found only by reading
  // on from the file.
  auto far = header_of(padded, PictureFormat::jpeg, 1024);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->width, 64u);

  // One zero side is enough to refuse a picture, here the width with a height of 10.
  EXPECT_EQ(header_of(testing::png_stating(testing::file_bytes(path("dot.png")), 0, 10), PictureFormat::png).error(),
            PictureHeaderProblem::zero_size);
  // In a PNG the width fills bytes 16 to 19 and the height follows, so a cut at 20 leaves the
  // width whole and the height missing.
  EXPECT_EQ(header_of(testing::file_bytes(path("dot.png")).substr(0, 20), PictureFormat::png).error(),
            PictureHeaderProblem::unreadable);
  const std::size_t frame = testing::marker_at(photo, 0xC0);
  // Keeps the frame marker and its two length bytes but neither dimension.
  EXPECT_EQ(header_of(photo.substr(0, frame + 4), PictureFormat::jpeg).error(), PictureHeaderProblem::unreadable);
  EXPECT_EQ(header_of(testing::jpeg_stating(photo, 0, 48), PictureFormat::jpeg).error(),
            PictureHeaderProblem::zero_size);
}

TEST_F(PictureHeaderTest, CountsTheScansADecoderMeets) {
  testing::make_picture(path("photo.jpg"), "640x480", "gradient:red-blue");
  testing::make_picture(path("layered.jpg"), "640x480", "gradient:red-blue", "-interlace Plane");
  testing::make_picture(path("thumb.jpg"), "160x120", "gradient:green-yellow", "-interlace Plane");
  // The thumbnail goes into a copy, so photo.jpg stays a plain baseline file for the first count.
  fs::copy_file(path("photo.jpg"), path("with-thumb.jpg"));
  testing::run_tool("exiftool -q -overwrite_original '-ThumbnailImage<=" + path("thumb.jpg").string() + "' '" +
                    path("with-thumb.jpg").string() + "'");
  const std::string layered = testing::file_bytes(path("layered.jpg"));

  const JpegScans baseline = scans_of(testing::file_bytes(path("photo.jpg")));
  EXPECT_EQ(baseline.starts.size(), 1u);
  EXPECT_FALSE(baseline.over_limit);
  // The thumbnail's own scans lie inside its EXIF segment, which a decoder skips by its length.
  EXPECT_EQ(scans_of(testing::file_bytes(path("with-thumb.jpg"))).starts.size(), 1u);

  const JpegScans progressive = scans_of(layered);
  // How many scans a progressive file has is up to the encoder's script, so the test sets bounds
  // instead of an exact number.
  EXPECT_GE(progressive.starts.size(), 5u);
  EXPECT_LE(progressive.starts.size(), 20u);
  // Each start is the offset of the scan marker itself, not of the data after its header.
  for (std::uint64_t start : progressive.starts) EXPECT_EQ(layered.substr(start, 2), "\xFF\xDA");

  // Stray bytes before a marker are skipped by a decoder too, so they hide no scan.
  const std::size_t first_scan = testing::marker_at(layered, 0xDA);
  // The inserted text holds no 0xFF byte, so it cannot be taken for a marker itself.
  const std::string strayed = layered.substr(0, first_scan) + "stray" + layered.substr(first_scan);
  EXPECT_EQ(scans_of(strayed).starts.size(), progressive.starts.size());

  // The limit counts scans that are still recorded; the one past it ends the count. With a limit
  // of 200, starts therefore holds 201 entries although the file has more than 20000 scans.
  const JpegScans flood = scans_of(testing::with_empty_scans(layered, 20000), 200);
  EXPECT_TRUE(flood.over_limit);
  EXPECT_EQ(flood.starts.size(), 201u);
}

}  // namespace
}  // namespace platform
