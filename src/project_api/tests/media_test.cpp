#include "project_api/media.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::string_literals;
using namespace project_api;
namespace fs = std::filesystem;

class MediaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolmira-media-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
};

const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"s;
const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"s;
const std::string mp4 = "\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2\0\0\0\x08mdat"s;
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
    EXPECT_EQ(type.has_value() ? *type : type.error(), expected) << path;
  }
  auto missing = media_content_type((dir_ / "absent.png").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "tolmira_media_type_failed: No such file or directory (os error 2)");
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
  ASSERT_TRUE(digest.has_value()) << digest.error();
  EXPECT_EQ(digest->sha256, sha256_of(big));
  EXPECT_EQ(digest->size, big.size());

  auto missing = hash_file((dir_ / "absent").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("tolmira_media_file_unavailable: ")) << missing.error();
  auto directory = hash_file(dir_.string());
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(directory.error().starts_with("tolmira_media_read_failed: ")) << directory.error();
}

TEST(PartPlan, AcceptsOnlyPlansThatHoldTheFileExactly) {
  constexpr std::uint64_t mib = 1024 * 1024;
  struct Case {
    std::uint64_t size, part_size, part_count;
    std::uint64_t last;   // 0: refused
    const char* detail;   // the end of the refusal's text
  };
  const Case cases[] = {
      {10'485'761, 5 * mib, 3, 1, nullptr},
      {10 * mib, 5 * mib, 2, 5 * mib, nullptr},
      {1, 64 * mib, 1, 1, nullptr},
      {max_upload_bytes, 64 * mib, 32, 64 * mib, nullptr},
      {max_upload_bytes, 1 * mib, 2048, 1 * mib, nullptr},
      {100, 0, 1, 0, "part size 0 is not between 1 and 67108864"},
      {100, 64 * mib + 1, 1, 0, "part size 67108865 is not between 1 and 67108864"},
      {100, 60, 0, 0, "part count 0 is not between 1 and 10000"},
      {max_upload_bytes, 1000, 10'001, 0, "part count 10001 is not between 1 and 10000"},
      {100, 60, 3, 0, "3 parts of 60 bytes reach past the end of the 100-byte file"},
      {100, 50, 3, 0, "3 parts of 50 bytes reach past the end of the 100-byte file"},
      {100, 1, 1, 100, nullptr},  // one part holds the whole file, whatever the part size says
      {100, 10, 9, 20, nullptr},  // the last part is the rest, even when larger than the others
      {100 * mib, 5 * mib, 1, 0, "1 parts of 5242880 bytes leave a last part of 104857600 bytes, more than 67108864"},
      {std::uint64_t{1} << 62, 64 * mib, 10'000, 0, "more than 67108864"},
  };
  for (const auto& c : cases) {
    auto plan = check_part_plan(c.size, c.part_size, c.part_count);
    if (c.last != 0) {
      ASSERT_TRUE(plan.has_value()) << plan.error();
      EXPECT_EQ(plan->last_part_size, c.last) << c.size;
    } else {
      ASSERT_FALSE(plan.has_value()) << c.size << " " << c.part_size << " " << c.part_count;
      EXPECT_TRUE(plan.error().starts_with("tolmira_media_start_failed: ")) << plan.error();
      EXPECT_TRUE(plan.error().ends_with(c.detail)) << plan.error();
    }
  }
}

TEST(UploadMediaId, RefusesWhatCouldMoveTheRequestTarget) {
  for (const char* id : {"3f1c2a9e-1b2d-4c5e-9f00-0a1b2c3d4e5f", "a b", "", "...", "a.b", "写真"}) {
    EXPECT_TRUE(check_upload_media_id(id).has_value()) << id;
  }
  for (const char* id : {".", "..", "a/b", "a\\b", "a?b", "a#b", "%2e%2e", "x%2Fy"}) {
    auto refused = check_upload_media_id(id);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_EQ(refused.error(), "tolmira_project_api_path_not_allowed");
  }
}

}  // namespace
