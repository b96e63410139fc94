#include "project_api/media.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/tests/temp_dir.h"

namespace {

using namespace std::string_literals;
using namespace project_api;
namespace fs = std::filesystem;

class MediaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    made_.emplace("tolmira-media-");
    dir_ = made_->path();
  }
  void TearDown() override { made_.reset(); }

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::optional<platform::testing::TemporaryDirectory> made_;
  fs::path dir_;
};

const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"s;
const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"s;
const std::string mp4 =
    "\0\0\0\x18"
    "ftypisom\0\0\x02\0isomiso2\0\0\0\x08mdat"s;
const std::string unknown = "\x01\x02\x03 no known signature"s;

TEST(PercentEncode, KeepsOnlyTheUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"写真 1.jpg", "%E5%86%99%E7%9C%9F%201.jpg"},
      {"a/b?c#d%e+f", "a%2Fb%3Fc%23d%25e%2Bf"},
      {"line\nfeed\x7F\xFF", "line%0Afeed%7F%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

TEST_F(MediaFiles, ContentTypeTrustsTheBytesThenTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {file("image.txt", png), "image/png"},
      {file("clip", mp4), "video/mp4"},
      {file("report.jpg", pdf), "tolmira_media_type_unsupported"},  // the extension is not consulted
      {file("archive.mp4", "PK\x03\x04rest"s), "tolmira_media_type_unsupported"},
      {file("CLIP.MOV", unknown), "video/quicktime"},
      {file("photo.JPeG", unknown), "image/jpeg"},
      {file("x.png", unknown), "image/png"},
      {file("x.webp", unknown), "image/webp"},
      {file("x.Mp4", unknown), "video/mp4"},
      {file("x.gif", unknown), "tolmira_media_type_unsupported"},
      {file("noextension", unknown), "tolmira_media_type_unsupported"},
      {file("name.mov.", unknown), "tolmira_media_type_unsupported"},
      {file("bad\xFF.mov", unknown), "video/quicktime"},  // only the extension must be UTF-8
      {file("name.mo\xFF", unknown), "tolmira_media_type_unsupported"},
      {file("empty.mov", ""), "video/quicktime"},
  };
  for (const auto& [path, expected] : cases) {
    auto type = media_content_type(path);
    EXPECT_EQ(type.has_value() ? *type : type.error().text(), expected) << path;
  }
  auto missing = media_content_type((dir_ / "absent.png").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "tolmira_media_type_failed: No such file or directory (os error 2)");
}

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

TEST_F(MediaFiles, HashCoversTheWholeFileAcrossReadChunks) {
  EXPECT_EQ(hash_file(file("abc", "abc")).value_or(""),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_file(file("empty", "")).value_or(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Past one 8 MiB read, with a tail that differs so a lost or repeated chunk shows.
  std::string big(8 * 1024 * 1024 + 3, 'a');
  big[big.size() - 1] = 'z';
  big[8 * 1024 * 1024 - 1] = 'y';
  auto digest = hash_file_counted(file("big", big));
  ASSERT_TRUE(digest.has_value()) << digest.error().text();
  EXPECT_EQ(digest->sha256, sha256_of(big));
  EXPECT_EQ(digest->size, big.size());

  auto missing = hash_file((dir_ / "absent").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ServiceError("tolmira_media_file_unavailable", "No such file or directory (os error 2)"));
  auto directory = hash_file(dir_.string());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), ServiceError("tolmira_media_read_failed", "Is a directory (os error 21)"));
}

TEST(PartPlan, EveryPartButTheLastIsThePartSizeAndTheLastIsTheRest) {
  constexpr std::uint64_t mib = 1024 * 1024;
  constexpr std::uint64_t none = ~std::uint64_t{0};
  struct Case {
    std::uint64_t size, part_size, part_count;
    std::vector<std::uint64_t> lengths;  // of parts 1 to N; `none`: that part reaches past the end
  };
  const Case cases[] = {
      {10'485'761, 5 * mib, 3, {5 * mib, 5 * mib, 1}},
      {10 * mib, 5 * mib, 2, {5 * mib, 5 * mib}},
      {1, 64 * mib, 1, {1}},
      {max_upload_bytes, 64 * mib, 32, std::vector<std::uint64_t>(32, 64 * mib)},
      {100, 1, 1, {100}},                 // one part holds the whole file, whatever the part size says
      {100 * mib, 5 * mib, 1, {100 * mib}},  // however large: parts are streamed, never held
      {100, 10, 9, {10, 10, 10, 10, 10, 10, 10, 10, 20}},  // the last part may be larger than the others
      {100, 60, 3, {60, none, none}},     // earlier parts reach past the end: part 2 fails
      {100, 50, 3, {50, 50, 0}},          // the rest of the file may be nothing
      {100, 0, 3, {0, 0, 100}},
      {100, 200, 1, {100}},
      {100, 200, 2, {none, none}},
      {max_upload_bytes, std::uint64_t{1} << 62, 5, {none, none, none, none, none}},  // past 64 bits
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.lengths.size(), c.part_count);
    std::uint64_t offset = 0;
    for (std::uint64_t number = 1; number <= c.part_count; ++number) {
      const auto extent = part_extent(c.size, c.part_size, c.part_count, number);
      const std::uint64_t expected = c.lengths[number - 1];
      if (expected == none) {
        EXPECT_FALSE(extent.has_value()) << c.size << "/" << c.part_size << "/" << c.part_count << " part " << number;
        continue;
      }
      ASSERT_TRUE(extent.has_value()) << c.size << "/" << c.part_size << "/" << c.part_count << " part " << number;
      EXPECT_EQ(*extent, (PartExtent{offset, expected})) << c.size << " part " << number;
      offset += expected;
    }
  }
  // No part 0, and none past the count: N = 0 sends no part at all.
  EXPECT_FALSE(part_extent(100, 10, 10, 0).has_value());
  EXPECT_FALSE(part_extent(100, 10, 10, 11).has_value());
  EXPECT_FALSE(part_extent(100, 10, 0, 1).has_value());
}

TEST(PartPlan, APlanWhosePartsTheFileCannotFillIsRefused) {
  constexpr std::uint64_t mib = 1024 * 1024;
  constexpr std::uint64_t top = ~std::uint64_t{0};
  struct Case {
    std::uint64_t size, part_size, part_count;
    bool readable;
  };
  const Case cases[] = {
      {10'485'761, 5 * mib, 3, true},
      {100, 40, 0, true},   // no part: the completion follows at once
      {100, 0, 1, true},    // one part is the whole file, whatever the part size says
      {100, top, 1, true},
      {100, 50, 3, true},   // the last part may be empty
      {100, 10, 9, true},
      {100, 0, 2, false},   // several parts of nothing
      {100, 0, 4'000'000'000, false},
      {100, 60, 3, false},  // part 3 would start past the end
      {100, 51, 3, false},
      {100, 101, 2, false},
      {max_upload_bytes, std::uint64_t{1} << 62, 5, false},  // P x (N - 1) past 64 bits
      {max_upload_bytes, top, top, false},
  };
  for (const auto& c : cases) {
    const auto plan = check_part_plan(c.size, c.part_size, c.part_count);
    EXPECT_EQ(plan.has_value(), c.readable) << c.size << "/" << c.part_size << "/" << c.part_count;
    // Every plan let through has parts that part_extent places inside the file.
    if (plan && c.part_count <= 16) {
      for (std::uint64_t number = 1; number <= c.part_count; ++number) {
        EXPECT_TRUE(part_extent(c.size, c.part_size, c.part_count, number)) << c.size << " part " << number;
      }
    }
  }
  EXPECT_EQ(check_part_plan(100, 0, 4'000'000'000).error(),
            "the plan of 4000000000 parts of 0 bytes cannot be read from a file of 100 bytes");
}

TEST(UploadMediaId, RefusesWhatCouldMoveTheRequestTarget) {
  for (const char* id : {"3f1c2a9e-1b2d-4c5e-9f00-0a1b2c3d4e5f", "a b", "", "...", "a.b", "写真"}) {
    EXPECT_TRUE(check_upload_media_id(id).has_value()) << id;
  }
  for (const char* id : {".", "..", "a/b", "a\\b", "a?b", "a#b", "%2e%2e", "x%2Fy"}) {
    auto refused = check_upload_media_id(id);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error().text(), "tolmira_project_api_path_not_allowed");
  }
}

}  // namespace

namespace {

// The page hears of the first figure, then of one a period at most, and always of the end, once.
TEST(UploadProgress, AdmitsTheFirstFigureOneAPeriodAndTheEnd) {
  using std::chrono::milliseconds;
  const ProgressThrottle::Clock::time_point t0{};
  struct Case {
    int at_ms;
    std::uint64_t sent;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {0, 0, true},        // the first figure, before any byte has gone
      {40, 300, false},    // within the period
      {99, 600, false},   {100, 700, true},    // a period after the last admitted one
      {150, 800, false},  {160, 1000, true},   // the total, however soon
      {400, 1000, false},  // the end is told once
  };
  ProgressThrottle throttle;
  for (const Case& c : cases) {
    EXPECT_EQ(throttle.admit(c.sent, 1000, t0 + milliseconds(c.at_ms)), c.admitted) << c.at_ms << " ms, " << c.sent;
  }
}

}  // namespace
