/*
 * Runs the preview cache against real pictures and clips in a temporary directory, and judges it
 * by what lies on disk afterwards and by the NoPreview reason it returns. A test usually makes a
 * source file, asks for it through preview() or poster(), then checks the stored file's name,
 * dimensions and inode. options() and cache_dir describe the same directory, so several caches in
 * one test share their stored files but not what each has refused. The memory tests read the peak
 * of the whole process, so they reset it after making their pictures and just before asking the
 * cache. The timing tests compare steady clock readings with generous limits.
 */
#include "platform/preview_cache.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/tests/pictures.h"
#include "platform/tests/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testing::file_bytes;
using testing::make_picture;
using testing::put_bytes;

// EXIF written by exiftool, as a phone writes it.
void set_orientation(const fs::path& path, int orientation) {
  // With -n exiftool takes the orientation as its raw number instead of a description, and
  // -overwrite_original leaves no backup copy beside the photo. The single quotes keep a path with
  // spaces in one piece.
  testing::run_tool("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " '" +
                    path.string() + "'");
}

// The peak of this process's resident memory since the last reset, in bytes.
std::uint64_t peak_memory() {
  // The kernel gives VmHWM in kB, hence the factor of 1024. stoull skips the blanks before the
  // number and stops at the unit after it.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// Writing 5 to clear_refs sets the peak back to what is resident now. The temporary stream is
// flushed and closed at the end of the statement, so a peak_memory() call right after it sees the
// reset.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Takes the dimensions from the image's header without decoding all of it, so a match alone does
// not prove that the pixel data is whole. A file that cannot be opened or recognised gives a size
// that no test expects.
Size size_of(const fs::path& path) {
  Size size;
  gdk_pixbuf_get_file_info(path.c_str(), &size.width, &size.height);
  return size;
}

// A missing directory counts as empty, so a test can ask this of a cache that has stored nothing
// yet. The order of the paths is unspecified.
std::vector<fs::path> files_in(const fs::path& directory) {
  std::vector<fs::path> files;
  if (!fs::exists(directory)) return files;
  for (const auto& entry : fs::directory_iterator(directory)) files.push_back(entry.path());
  return files;
}

std::uint64_t bytes_in(const fs::path& directory) {
  std::uint64_t total = 0;
  for (const fs::path& file : files_in(directory)) total += fs::file_size(file);
  return total;
}

class PreviewCacheTest : public ::testing::Test {
 protected:
  // Must name the directory that options() describes, home plus each part of below; otherwise the
  // checks on stored files would look in the wrong place.
  PreviewCacheTest() : cache_dir(made.path() / "cache" / "previews") {}

  PreviewCacheOptions options() const {
    return PreviewCacheOptions{.home = made.path() / "cache", .below = {"previews"}};
  }

  // The cache gets a descriptor and no path, so it can know a picture only by its content. The
  // descriptor closes on return, and the PreviewFile carries one of its own that tests go on to
  // use.
  std::expected<PreviewFile, NoPreview> preview(PreviewCache& cache, const fs::path& source) {
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd);
    return cache.preview_of(fd.get());
  }

  // The one stored preview's path, once exactly one is there.
  fs::path only_file() {
    const auto files = files_in(cache_dir);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. With no file there the result is an empty path.
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files.front();
  }

  // Declared before cache_dir because the constructor builds cache_dir from it, and members are
  // initialised in the order of their declaration.
  testing::TemporaryDirectory made{"preview-cache-test-"};
  fs::path cache_dir;
};

// A clip's poster as the media server asks for it: by its path and the checksum of its record.
std::expected<PreviewFile, NoPreview> poster(PreviewCache& cache, const fs::path& clip) {
  UniqueFd fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd);
  return cache.poster_of(fd.get(), clip, sha256_hex(file_bytes(clip)));
}

TEST_F(PreviewCacheTest, MakesAPreviewOnceAtTheBoundedSizeNamedByContent) {
  const fs::path photo = made.path() / "photo.jpg";
  make_picture(photo, "2400x1800", "gradient:red-blue");
  PreviewCache cache(options());

  auto first = preview(cache, photo);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mime, "image/jpeg");
  const fs::path stored = only_file();
  // The longer side is brought to 480 and the other follows: 2400 to 480 is a fifth, and a fifth
  // of 1800 is 360.
  EXPECT_EQ(size_of(stored), (Size{480, 360}));
  // A SHA-256 digest in hex is 64 characters, followed by the bound and the file type.
  EXPECT_EQ(stored.filename().string().size(), 64u + std::string("-480.jpg").size());
  EXPECT_TRUE(stored.filename().string().ends_with("-480.jpg"));
  EXPECT_EQ(first->size, fs::file_size(stored));

  // Asked again, by another cache of the same directory too, the stored file is what is served.
  struct stat before{};
  ASSERT_EQ(::stat(stored.c_str(), &before), 0);
  PreviewCache again(options());
  auto second = preview(again, photo);
  ASSERT_TRUE(second);
  struct stat after{};
  ASSERT_EQ(::fstat(second->fd.get(), &after), 0);
  // The same inode shows that the stored file itself was opened. A preview made again and renamed
  // into place could have the same bytes and name, but it would be another inode.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(only_file(), stored);

  // A renamed copy of the same bytes shares the preview.
  const fs::path renamed = made.path() / "renamed.jpg";
  fs::copy_file(photo, renamed);
  ASSERT_TRUE(preview(cache, renamed));
  EXPECT_EQ(only_file(), stored);
}

TEST_F(PreviewCacheTest, AChangedFileGetsANewPreview) {
  const fs::path photo = made.path() / "photo.jpg";
  make_picture(photo, "1200x1600", "gradient:red-blue");
  PreviewCache cache(options());
  ASSERT_TRUE(preview(cache, photo));
  const fs::path old_preview = only_file();

  // Same path and same dimensions, so only the content tells the two pictures apart.
  make_picture(photo, "1200x1600", "gradient:green-yellow");
  ASSERT_TRUE(preview(cache, photo));
  const auto files = files_in(cache_dir);
  // The old preview stays beside the new one, as each is stored under its own content's name. Here
  // the height is the longer side: 1600 becomes 480 and 1200 becomes 360.
  ASSERT_EQ(files.size(), 2u);
  for (const fs::path& file : files) EXPECT_EQ(size_of(file), (Size{360, 480}));
}

TEST_F(PreviewCacheTest, TurnsThePictureAsItsOrientationShowsIt) {
  struct Case {
    int orientation;
    Size shown;
  };
  // Orientations 1 and 3 are upright and a half turn, which keep the sides as they are. 6 and 8
  // are quarter turns, which swap them, so 1600x1200 is shown as 360x480.
  for (const Case& c : {Case{1, {480, 360}}, Case{3, {480, 360}}, Case{6, {360, 480}}, Case{8, {360, 480}}}) {
    SCOPED_TRACE(c.orientation);
    const fs::path photo = made.path() / ("o" + std::to_string(c.orientation) + ".jpg");
    make_picture(photo, "1600x1200", "gradient:red-blue");
    set_orientation(photo, c.orientation);
    // Each case has a cache directory of its own, so the first file found below is this case's
    // preview and not one left by the case before.
    PreviewCache cache(PreviewCacheOptions{.home = made.path(), .below = {"cache" + std::to_string(c.orientation)}});
    auto made_preview = preview(cache, photo);
    ASSERT_TRUE(made_preview);
    EXPECT_EQ(size_of(files_in(cache.directory()).at(0)), c.shown);
  }
}

TEST_F(PreviewCacheTest, ABrokenOrPartialPreviewIsMadeAgainNotServed) {
  const fs::path photo = made.path() / "photo.jpg";
  make_picture(photo, "2000x1000", "gradient:red-blue");
  PreviewCache cache(options());
  ASSERT_TRUE(preview(cache, photo));
  const fs::path stored = only_file();
  // The yardstick for each repair below: the same picture made again is expected to come out at
  // exactly this many bytes.
  const auto whole_size = fs::file_size(stored);

  for (const std::string& damage : {std::string("cut"), std::string("garbage"), std::string("empty")}) {
    SCOPED_TRACE(damage);
    // Half a JPEG still has its header and would report 480x240, so looking at the header alone
    // would not reveal this damage. The other two cases leave no valid header.
    if (damage == "cut") fs::resize_file(stored, whole_size / 2);
    if (damage == "garbage") std::ofstream(stored, std::ios::binary | std::ios::trunc) << std::string(4000, 'x');
    if (damage == "empty") std::ofstream(stored, std::ios::binary | std::ios::trunc);
    auto served = preview(cache, photo);
    ASSERT_TRUE(served);
    // The size reported to the caller and the size on disk must both be the whole preview's, which
    // shows that the file was replaced and not merely bypassed for this one answer.
    EXPECT_EQ(served->size, whole_size);
    EXPECT_EQ(fs::file_size(stored), whole_size);
    EXPECT_EQ(size_of(stored), (Size{480, 240}));
  }
}

TEST_F(PreviewCacheTest, StaysWithinItsBoundRemovingTheLeastRecentlyUsedFirst) {
  const std::vector<std::string> fills = {"gradient:red-blue", "gradient:green-yellow", "gradient:white-black",
                                          "gradient:orange-purple"};
  std::vector<fs::path> photos;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    photos.push_back(made.path() / ("p" + std::to_string(i) + ".jpg"));
    make_picture(photos.back(), "1600x1200", fills[i]);
  }
  // Room for the two previews that should stay, never for three.
  PreviewCache sizing(PreviewCacheOptions{.home = made.path(), .below = {"sizing"}});
  std::vector<std::uint64_t> sizes;
  for (const fs::path& photo : photos) {
    auto sized = preview(sizing, photo);
    ASSERT_TRUE(sized);
    sizes.push_back(sized->size);
  }
  PreviewCacheOptions bounded = options();
  // The pairs are the two that should remain after photos[2] and after photos[3]. The assertions
  // then make sure that the three files present at each of those moments exceed the bound, so
  // something has to go.
  bounded.max_bytes = std::max(sizes[0] + sizes[2], sizes[2] + sizes[3]);
  ASSERT_LT(bounded.max_bytes, sizes[0] + sizes[1] + sizes[2]);
  ASSERT_LT(bounded.max_bytes, sizes[0] + sizes[2] + sizes[3]);
  PreviewCache cache(bounded);

  // Each preview made or used later than the one before it.
  auto at_time = [&](const fs::path& photo, long seconds) {
    ASSERT_TRUE(preview(cache, photo));
    for (const fs::path& file : files_in(cache_dir)) {
      struct stat info{};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      // The chosen times are all below 1000000, so a later time marks the file the cache has just
      // written or touched. Using photos[0] again must renew its file's time; otherwise it would
      // keep 100 and be removed before photos[1] at 200.
      if (info.st_mtim.tv_sec > 1000000) {  // just written or used: give it its place in time
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      }
    }
  };
  at_time(photos[0], 100);
  at_time(photos[1], 200);
  at_time(photos[0], 300);  // used again: now the most recent
  // Three files now exceed the bound: photos[1] at 200, photos[0] at 300 and the new one. The
  // oldest goes and the other two fit.
  at_time(photos[2], 400);
  EXPECT_LE(bytes_in(cache_dir), bounded.max_bytes);
  EXPECT_EQ(files_in(cache_dir).size(), 2u);
  // Looks the file up by its name without asking for the preview, which would make a removed one
  // again and change the order of use.
  auto kept = [&](const fs::path& photo) {
    UniqueFd fd(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
    auto digest = sha256_hex_of_fd(fd.get());
    return digest && fs::exists(cache.file_for(*digest, "jpg"));
  };
  // photos[1] was the least recently used.
  EXPECT_TRUE(kept(photos[0]));
  EXPECT_FALSE(kept(photos[1]));
  EXPECT_TRUE(kept(photos[2]));
  // By now photos[0] stands at 300 and photos[2] at 400, so this time photos[0] is the one to go.
  at_time(photos[3], 500);
  EXPECT_LE(bytes_in(cache_dir), bounded.max_bytes);
  EXPECT_EQ(files_in(cache_dir).size(), 2u);
  EXPECT_FALSE(kept(photos[0]));
  EXPECT_TRUE(kept(photos[2]));
  EXPECT_TRUE(kept(photos[3]));
}

TEST_F(PreviewCacheTest, ServesTheOriginalWhereNoPreviewIsWanted) {
  const fs::path small = made.path() / "small.jpg";
  make_picture(small, "400x300", "gradient:red-blue");
  const fs::path clip = made.path() / "clip.mp4";
  // The length is given because the text holds zero bytes: 4 for the box size and 8 for the type
  // and brand. The literal is split after \x18, as the f that follows is a hex digit and would be
  // read as part of the escape.
  std::ofstream(clip, std::ios::binary) << std::string(
                                               "\0\0\0\x18"
                                               "ftypisom",
                                               12)
                                        << std::string(200, 'v');
  PreviewCache cache(options());
  // A picture already within 480 on both sides and upright gets the same answer as a file that is
  // no picture, since in both cases there is nothing to make and the caller has the original to
  // serve.
  EXPECT_EQ(preview(cache, small).error(), NoPreview::not_a_picture);
  EXPECT_EQ(preview(cache, clip).error(), NoPreview::not_a_picture);
  EXPECT_TRUE(files_in(cache_dir).empty());

  // A small picture that is shown turned still gets its turned copy.
  set_orientation(small, 6);
  ASSERT_TRUE(preview(cache, small));
  // Turned but not enlarged: 400x300 becomes 300x400. It is also the only file there, so the
  // earlier requests stored nothing.
  EXPECT_EQ(size_of(only_file()), (Size{300, 400}));
}

TEST_F(PreviewCacheTest, APictureWithTransparencyKeepsIt) {
  const fs::path art = made.path() / "art.png";
  make_picture(art, "1000x1000", "radial-gradient:red-none");
  PreviewCache cache(options());
  auto made_preview = preview(cache, art);
  ASSERT_TRUE(made_preview);
  // JPEG has no alpha channel, so the stored type and the name's ending depend on the picture and
  // not only on the bound.
  EXPECT_EQ(made_preview->mime, "image/png");
  const fs::path stored = only_file();
  EXPECT_TRUE(stored.string().ends_with("-480.png"));
  GdkPixbuf* decoded = gdk_pixbuf_new_from_file(stored.c_str(), nullptr);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(decoded));
  g_object_unref(decoded);
}

TEST_F(PreviewCacheTest, RefusesAPictureWhoseHeaderStatesMoreThanTheBoundBeforeDecodingIt) {
  make_picture(made.path() / "dot.png", "1x1", "xc:red");
  make_picture(made.path() / "small.jpg", "64x48", "gradient:red-blue");
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Small files whose headers state huge dimensions. At three bytes a pixel, 65535 x 65535 would
  // take about 12 GiB to decode, so the refusal has to come from the header alone.
  const std::vector<Case> cases = {
      {"bomb.png", testing::png_stating(file_bytes(made.path() / "dot.png"), 65535, 65535)},
      {"bomb.jpg", testing::jpeg_stating(file_bytes(made.path() / "small.jpg"), 65500, 65500)},
  };
  PreviewCache cache(options());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_bytes(made.path() / c.name, c.bytes);
    // Reset for each case, so that an earlier peak cannot hide a rise in this one. From here to
    // the second reading the peak can only grow, so the unsigned difference does not wrap.
    reset_peak_memory();
    const std::uint64_t before = peak_memory();
    EXPECT_EQ(preview(cache, made.path() / c.name).error(), NoPreview::refused);
    const std::uint64_t rise = peak_memory() - before;
    std::printf("%s (%zu bytes): peak memory rose %.1f MiB\n", c.name.c_str(), c.bytes.size(), rise / 1048576.0);
    EXPECT_LT(rise, 64ull << 20);
    EXPECT_EQ(preview(cache, made.path() / c.name).error(), NoPreview::refused);
  }
  EXPECT_TRUE(files_in(cache_dir).empty());
}

TEST_F(PreviewCacheTest, RefusesAJpegOfMoreScansThanAnEncoderWrites) {
  make_picture(made.path() / "layered.jpg", "640x480", "gradient:red-blue", "-interlace Plane -quality 85");
  // A progressive decoder works through the picture scan by scan, so a file can cost far more time
  // than its dimensions suggest. The time limit below shows that the refusal comes without working
  // through them all.
  put_bytes(made.path() / "flood.jpg", testing::with_empty_scans(file_bytes(made.path() / "layered.jpg"), 20000));
  PreviewCache cache(options());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(preview(cache, made.path() / "flood.jpg").error(), NoPreview::refused);
  const double took = seconds_since(start);
  std::printf("a progressive JPEG of 20,000 scans refused after %.3f s\n", took);
  EXPECT_LT(took, 5.0);
  // The encoder's own progressive picture, a few scans, is made as any other.
  auto layered = preview(cache, made.path() / "layered.jpg");
  ASSERT_TRUE(layered);
  EXPECT_EQ(size_of(only_file()), (Size{480, 360}));
}

TEST_F(PreviewCacheTest, APreviewPastItsTimeIsRefusedAndRememberedForTheRun) {
  const fs::path photo = made.path() / "photo.jpg";
  make_picture(photo, "2400x1800", "gradient:red-blue");
  PreviewCacheOptions hurried = options();
  // With no time allowed, even an ordinary picture is past its time, so the outcome does not
  // depend on the machine's speed.
  hurried.time_allowance = std::chrono::milliseconds(0);
  PreviewCache cache(hurried);
  EXPECT_EQ(preview(cache, photo).error(), NoPreview::refused);
  EXPECT_TRUE(files_in(cache_dir).empty());

  // Another run makes the preview; this one remembers the picture, by its content, as refused.
  PreviewCache next_run(options());
  ASSERT_TRUE(preview(next_run, photo));
  // By now next_run has stored a good preview in the directory both caches use, yet the first
  // cache still refuses: its memory of the refusal outweighs the file on disk. The copy below gets
  // the same answer because that memory goes by content, not by path.
  EXPECT_EQ(preview(cache, photo).error(), NoPreview::refused);
  fs::copy_file(photo, made.path() / "copy.jpg");
  EXPECT_EQ(preview(cache, made.path() / "copy.jpg").error(), NoPreview::refused);
}

TEST_F(PreviewCacheTest, LargePngsAskedForAtOnceStayWithinTheDecodeBudget) {
  // Each decodes whole, 4000 x 4000 at three bytes (grey is decoded to RGB): 46 MiB, which malloc
  // maps afresh and gives back at once (below 32 MiB a thread's arena would keep it resident after
  // the decode). Eight at once would hold 366 MiB.
  std::vector<fs::path> pictures;
  for (int i = 0; i < 8; ++i) {
    pictures.push_back(made.path() / ("large" + std::to_string(i) + ".png"));
    // Each picture has its own shade, from gray10 to gray80. Equal pictures would share one
    // preview, and the count of eight at the end would fail.
    make_picture(pictures.back(), "4000x4000", "xc:gray" + std::to_string(10 + 10 * i), "");
  }
  PreviewCacheOptions budgeted = options();
  // Room for two decodes at once, about 92 MiB, but not for a third, which would bring it to about
  // 137 MiB.
  budgeted.decode_budget = 100ull << 20;
  PreviewCache cache(budgeted);
  reset_peak_memory();
  const std::uint64_t before = peak_memory();
  std::vector<std::future<bool>> made_previews;
  for (const fs::path& picture : pictures) {
    // The picture's path is captured by value because the loop variable is gone once the iteration
    // ends, while the thread may still need it. The cache is shared by reference, so the eight
    // requests compete for one budget.
    made_previews.push_back(
        std::async(std::launch::async, [&, picture] { return preview(cache, picture).has_value(); }));
  }
  // get() waits for each request, so the peak is read only after the last decode has ended.
  for (auto& made_preview : made_previews) EXPECT_TRUE(made_preview.get());
  const std::uint64_t rise = peak_memory() - before;
  std::printf("eight 4000 x 4000 PNGs at once, budget 100 MiB: peak memory rose %.0f MiB\n", rise / 1048576.0);
  // The extra 32 MiB leaves room for what the process holds besides the decoded pictures, and the
  // limit is still far below the 366 MiB of eight at once.
  EXPECT_LT(rise, budgeted.decode_budget + (32ull << 20));
  EXPECT_EQ(files_in(cache_dir).size(), 8u);

  // One that needs more than the whole budget is refused, not waited for.
  PreviewCacheOptions small = options();
  // Less than the 46 MiB that one such picture needs, so no amount of waiting could make room for
  // it.
  small.decode_budget = 32ull << 20;
  PreviewCache tight(small);
  const fs::path other = made.path() / "other.png";
  make_picture(other, "4000x4000", "xc:gray95", "");
  EXPECT_EQ(preview(tight, other).error(), NoPreview::refused);
}

TEST_F(PreviewCacheTest, StoppingEndsAPreviewUnderWayAndEveryWaitAtOnce) {
  // Two hundred scans over a large picture: seconds of passes, one scan per chunk fed.
  const fs::path layered = made.path() / "layered.jpg";
  make_picture(layered, "6000x4500", "gradient:red-blue", "-interlace Plane -quality 85");
  const fs::path slow = made.path() / "slow.jpg";
  put_bytes(slow, testing::with_empty_scans(file_bytes(layered), 190));
  const fs::path waiting = made.path() / "waiting.png";
  make_picture(waiting, "3000x3000", "xc:gray40", "");
  PreviewCacheOptions budgeted = options();
  budgeted.decode_budget = 128ull << 20;  // the slow one's share (its coefficients) leaves no room for the other
  PreviewCache cache(budgeted);

  auto under_way = std::async(std::launch::async, [&] { return preview(cache, slow); });
  // The pauses set the order: the slow picture must have its share of the budget before the second
  // asks, and the second must be waiting by the time of the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto queued = std::async(std::launch::async, [&] { return preview(cache, waiting); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stopped = std::chrono::steady_clock::now();
  cache.stop();
  // Stopped requests end as failed, not refused: the program's end is the cause, not the picture,
  // which other tests see refused for its own content or for the time it took.
  EXPECT_EQ(under_way.get().error(), NoPreview::failed);
  EXPECT_EQ(queued.get().error(), NoPreview::failed);
  const double took = seconds_since(stopped);
  std::printf("a preview under way and one waiting for memory ended %.3f s after the stop\n", took);
  EXPECT_LT(took, 1.5);
  // The stop is lasting. A new request fails as well, although the budget is free again by now.
  EXPECT_EQ(preview(cache, waiting).error(), NoPreview::failed);
  EXPECT_TRUE(files_in(cache_dir).empty());
}

// A clip that never gives ffmpeg a byte: a FIFO held open for writing by us, so ffmpeg's read waits.
struct StuckClip {
  explicit StuckClip(const fs::path& at) : path(at) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // On Linux a FIFO opened for both reading and writing does not wait for another end. While
    // this descriptor stays open the FIFO has a writer, so a reader waits for data instead of
    // seeing the end of the file.
    fd = UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(fd);
  }
  fs::path path;
  UniqueFd fd;
};

TEST_F(PreviewCacheTest, APosterRunThatHangsIsEndedAtItsTimeAndRefused) {
  StuckClip clip(made.path() / "stuck.mp4");
  PreviewCacheOptions hurried = options();
  hurried.time_allowance = std::chrono::milliseconds(500);
  PreviewCache cache(hurried);
  const auto start = std::chrono::steady_clock::now();
  // The checksum comes from the caller, at the length of a SHA-256 digest in hex, because reading
  // this FIFO to compute one would wait for ever. The second request below uses the same checksum
  // and must also be refused.
  EXPECT_EQ(cache.poster_of(clip.fd.get(), clip.path, std::string(64, 'a')).error(), NoPreview::refused);
  const double took = seconds_since(start);
  std::printf("a poster run that never got a byte ended after %.3f s (allowance 0.5 s)\n", took);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(cache.poster_of(clip.fd.get(), clip.path, std::string(64, 'a')).error(), NoPreview::refused);
}

// In a process of its own: ending the program's children ends every child started afterwards too.
TEST_F(PreviewCacheTest, StoppingEndsAPosterRunUnderWayWithTheProgramsChildren) {
  // The block runs in a child process, whose exit code carries the verdict: 0 only if no poster
  // came back, nothing was stored and the end took under 1.5 s. Its message on stderr must also
  // match "ended". The cache is stopped before the children are ended, and _Exit leaves without
  // running destructors.
  EXPECT_EXIT(
      {
        StuckClip clip(made.path() / "stuck.mp4");
        PreviewCache cache(options());
        auto under_way = std::async(std::launch::async,
                                    [&] { return cache.poster_of(clip.fd.get(), clip.path, std::string(64, 'b')); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto stopped = std::chrono::steady_clock::now();
        // As the program ends: the cache stops, then every child it still waits for is ended.
        cache.stop();
        end_running_processes();
        const bool failed = !under_way.get() && files_in(cache_dir).empty();
        const double took = seconds_since(stopped);
        std::fprintf(stderr, "a poster run under way ended %.3f s after the stop\n", took);
        std::_Exit(failed && took < 1.5 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "ended");
}

TEST_F(PreviewCacheTest, ACacheBehindALinkIsNotUsedAndItsTargetStaysUntouched) {
  const fs::path photo = made.path() / "photo.jpg";
  make_picture(photo, "2400x1800", "gradient:red-blue");
  make_picture(made.path() / "dot.png", "1x1", "xc:red");
  const fs::path bomb = made.path() / "bomb.png";
  put_bytes(bomb, testing::png_stating(file_bytes(made.path() / "dot.png"), 65535, 65535));
  const fs::path clip = made.path() / "clip.mp4";
  testing::make_clip(clip, "320x180");
  // The link stands either at the first directory below home or at the last. Both ways the full
  // path leads to an existing directory under elsewhere, so a cache that followed links would find
  // a usable place and store its files there.
  for (const std::string link_at : {"tolmira-studio", "previews"}) {
    SCOPED_TRACE(link_at);
    const fs::path home = made.path() / ("home-" + link_at);
    const fs::path elsewhere = made.path() / ("elsewhere-" + link_at);
    fs::create_directories(elsewhere / "previews");
    if (link_at == "tolmira-studio") {
      fs::create_directories(home);
      fs::create_directory_symlink(elsewhere, home / "tolmira-studio");
    } else {
      fs::create_directories(home / "tolmira-studio");
      fs::create_directory_symlink(elsewhere / "previews", home / "tolmira-studio" / "previews");
    }
    PreviewCache cache(PreviewCacheOptions{.home = home, .below = {"tolmira-studio", "previews"}});
    // The caller serves the photo as it is, as from a cache it cannot write; a refused picture stays refused.
    EXPECT_EQ(preview(cache, photo).error(), NoPreview::failed);
    // Refused and not failed: the header is judged even though nothing could be stored, so the
    // caller can tell a picture it should not serve from a cache that is unusable.
    EXPECT_EQ(preview(cache, bomb).error(), NoPreview::refused);
    EXPECT_EQ(poster(cache, clip).error(), NoPreview::failed);
    cache.trim();
    EXPECT_TRUE(files_in(elsewhere / "previews").empty());
    // The link itself must still be there, neither removed nor replaced by a real directory.
    EXPECT_TRUE(fs::is_symlink(link_at == "previews" ? home / "tolmira-studio" / "previews" : home / "tolmira-studio"));
  }
}

TEST_F(PreviewCacheTest, MakesAClipsPosterTurnedAsShownOnceUnderItsChecksum) {
  const fs::path phone = made.path() / "phone.mp4";
  testing::make_clip(phone, "320x180", 90);
  const fs::path wide = made.path() / "wide.mp4";
  testing::make_clip(wide, "1280x720");
  PreviewCache cache(options());
  struct Case {
    fs::path clip;
    Size shown;
  };
  // The phone's 320x180 clip is shown turned by a quarter, 180x320, and is not enlarged. The wide
  // one is scaled by 0.375, from 1280x720 to 480x270.
  for (const Case& c : {Case{phone, {180, 320}}, Case{wide, {480, 270}}}) {
    SCOPED_TRACE(c.clip.filename());
    auto first = poster(cache, c.clip);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mime, "image/jpeg");
    // The name's ending sets a poster apart from a picture's preview. It states the bound and not
    // the actual size, so the 180x320 poster has 480 in its name too.
    const fs::path stored = cache.directory() / (sha256_hex(file_bytes(c.clip)) + "-poster-480.jpg");
    EXPECT_EQ(size_of(stored), c.shown);
    EXPECT_EQ(first->size, fs::file_size(stored));
    struct stat before{};
    ASSERT_EQ(::stat(stored.c_str(), &before), 0);
    auto again = poster(cache, c.clip);
    ASSERT_TRUE(again);
    struct stat after{};
    ASSERT_EQ(::fstat(again->fd.get(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(files_in(cache_dir).size(), 2u);
}

TEST_F(PreviewCacheTest, RefusesThePosterOfAClipFfmpegCannotReadOrNotInTime) {
  const fs::path broken = made.path() / "broken.mp4";
  // Starts like an MP4 file but holds only filler after that, so ffmpeg finds no video in it. The
  // literal is split so that the f is not read as part of the \x18 escape.
  put_bytes(broken, std::string("\0\0\0\x18"
                                "ftypisom",
                                12) +
                        std::string(4000, 'v'));
  const fs::path clip = made.path() / "clip.mp4";
  testing::make_clip(clip, "320x180");
  PreviewCache cache(options());
  EXPECT_EQ(poster(cache, broken).error(), NoPreview::refused);
  EXPECT_EQ(poster(cache, broken).error(), NoPreview::refused);

  PreviewCacheOptions hurried = options();
  hurried.time_allowance = std::chrono::milliseconds(0);
  // A cache of its own, so the zero allowance applies to this readable clip alone and its refusal
  // is not remembered by the first cache.
  PreviewCache late(hurried);
  EXPECT_EQ(poster(late, clip).error(), NoPreview::refused);
  EXPECT_TRUE(files_in(cache_dir).empty());
  // A poster asked for once the program is ending is not made.
  cache.stop();
  // The first cache has not been asked for this clip before, so the answer comes from the stop and
  // not from a remembered refusal.
  EXPECT_EQ(poster(cache, clip).error(), NoPreview::failed);
  EXPECT_TRUE(files_in(cache_dir).empty());
}

// The expected path comes from GLib, which follows XDG_CACHE_HOME where it is set and otherwise
// uses .cache in the home directory, so the test holds under either setting.
TEST(PreviewDirectory, LiesUnderTheUsersCacheDirectory) {
  EXPECT_EQ(PreviewCache(user_preview_options("tolmira-studio")).directory(),
            fs::path(g_get_user_cache_dir()) / "tolmira-studio" / "previews");
}

}  // namespace
}  // namespace platform
