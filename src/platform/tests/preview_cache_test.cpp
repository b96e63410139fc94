#include "platform/preview_cache.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "platform/tests/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Pictures made at test time by ImageMagick, and EXIF written by exiftool, as a phone writes it.
void make_picture(const fs::path& path, const std::string& size, const std::string& fill) {
  const std::string command = "convert -size " + size + " '" + fill + "' -quality 90 '" + path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void set_orientation(const fs::path& path, int orientation) {
  const std::string command = "exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " '" +
                              path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

Size size_of(const fs::path& path) {
  Size size;
  gdk_pixbuf_get_file_info(path.c_str(), &size.width, &size.height);
  return size;
}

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
  PreviewCacheTest() : cache_dir(made.path() / "cache" / "previews") {}

  PreviewCacheOptions options() const { return PreviewCacheOptions{cache_dir}; }

  std::expected<PreviewFile, NoPreview> preview(PreviewCache& cache, const fs::path& source) {
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd);
    return cache.preview_of(fd.get());
  }

  // The one stored preview's path, once exactly one is there.
  fs::path only_file() {
    const auto files = files_in(cache_dir);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files.front();
  }

  testing::TemporaryDirectory made{"preview-cache-test-"};
  fs::path cache_dir;
};

TEST_F(PreviewCacheTest, MakesAPreviewOnceAtTheBoundedSizeNamedByContent) {
  const fs::path photo = made.path() / "photo.jpg";
  make_picture(photo, "2400x1800", "gradient:red-blue");
  PreviewCache cache(options());

  auto first = preview(cache, photo);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mime, "image/jpeg");
  const fs::path stored = only_file();
  EXPECT_EQ(size_of(stored), (Size{480, 360}));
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

  make_picture(photo, "1200x1600", "gradient:green-yellow");
  ASSERT_TRUE(preview(cache, photo));
  const auto files = files_in(cache_dir);
  ASSERT_EQ(files.size(), 2u);
  for (const fs::path& file : files) EXPECT_EQ(size_of(file), (Size{360, 480}));
}

TEST_F(PreviewCacheTest, TurnsThePictureAsItsOrientationShowsIt) {
  struct Case {
    int orientation;
    Size shown;
  };
  for (const Case& c : {Case{1, {480, 360}}, Case{3, {480, 360}}, Case{6, {360, 480}}, Case{8, {360, 480}}}) {
    SCOPED_TRACE(c.orientation);
    const fs::path photo = made.path() / ("o" + std::to_string(c.orientation) + ".jpg");
    make_picture(photo, "1600x1200", "gradient:red-blue");
    set_orientation(photo, c.orientation);
    PreviewCache cache(PreviewCacheOptions{made.path() / ("cache" + std::to_string(c.orientation))});
    auto made_preview = preview(cache, photo);
    ASSERT_TRUE(made_preview);
    EXPECT_EQ(size_of(files_in(cache.options().directory).at(0)), c.shown);
  }
}

TEST_F(PreviewCacheTest, ABrokenOrPartialPreviewIsMadeAgainNotServed) {
  const fs::path photo = made.path() / "photo.jpg";
  make_picture(photo, "2000x1000", "gradient:red-blue");
  PreviewCache cache(options());
  ASSERT_TRUE(preview(cache, photo));
  const fs::path stored = only_file();
  const auto whole_size = fs::file_size(stored);

  for (const std::string& damage : {std::string("cut"), std::string("garbage"), std::string("empty")}) {
    SCOPED_TRACE(damage);
    if (damage == "cut") fs::resize_file(stored, whole_size / 2);
    if (damage == "garbage") std::ofstream(stored, std::ios::binary | std::ios::trunc) << std::string(4000, 'x');
    if (damage == "empty") std::ofstream(stored, std::ios::binary | std::ios::trunc);
    auto served = preview(cache, photo);
    ASSERT_TRUE(served);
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
  PreviewCache sizing(PreviewCacheOptions{made.path() / "sizing"});
  std::vector<std::uint64_t> sizes;
  for (const fs::path& photo : photos) {
    auto sized = preview(sizing, photo);
    ASSERT_TRUE(sized);
    sizes.push_back(sized->size);
  }
  PreviewCacheOptions bounded = options();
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
      if (info.st_mtim.tv_sec > 1000000) {  // just written or used: give it its place in time
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      }
    }
  };
  at_time(photos[0], 100);
  at_time(photos[1], 200);
  at_time(photos[0], 300);  // used again: now the most recent
  at_time(photos[2], 400);
  EXPECT_LE(bytes_in(cache_dir), bounded.max_bytes);
  EXPECT_EQ(files_in(cache_dir).size(), 2u);
  auto kept = [&](const fs::path& photo) {
    UniqueFd fd(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
    auto digest = sha256_hex_of_fd(fd.get());
    return digest && fs::exists(cache.file_for(*digest, "jpg"));
  };
  // photos[1] was the least recently used.
  EXPECT_TRUE(kept(photos[0]));
  EXPECT_FALSE(kept(photos[1]));
  EXPECT_TRUE(kept(photos[2]));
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
  std::ofstream(clip, std::ios::binary) << std::string(
                                               "\0\0\0\x18"
                                               "ftypisom",
                                               12)
                                        << std::string(200, 'v');
  PreviewCache cache(options());
  EXPECT_EQ(preview(cache, small).error(), NoPreview::not_a_picture);
  EXPECT_EQ(preview(cache, clip).error(), NoPreview::not_a_picture);
  EXPECT_TRUE(files_in(cache_dir).empty());

  // A small picture that is shown turned still gets its turned copy.
  set_orientation(small, 6);
  ASSERT_TRUE(preview(cache, small));
  EXPECT_EQ(size_of(only_file()), (Size{300, 400}));
}

TEST_F(PreviewCacheTest, APictureWithTransparencyKeepsIt) {
  const fs::path art = made.path() / "art.png";
  make_picture(art, "1000x1000", "radial-gradient:red-none");
  PreviewCache cache(options());
  auto made_preview = preview(cache, art);
  ASSERT_TRUE(made_preview);
  EXPECT_EQ(made_preview->mime, "image/png");
  const fs::path stored = only_file();
  EXPECT_TRUE(stored.string().ends_with("-480.png"));
  GdkPixbuf* decoded = gdk_pixbuf_new_from_file(stored.c_str(), nullptr);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(decoded));
  g_object_unref(decoded);
}

TEST(PreviewDirectory, LiesUnderTheUsersCacheDirectory) {
  EXPECT_EQ(user_preview_directory("tolmira-studio"), fs::path(g_get_user_cache_dir()) / "tolmira-studio" / "previews");
}

}  // namespace
}  // namespace platform
