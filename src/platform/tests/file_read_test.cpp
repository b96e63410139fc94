#include "platform/file_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/file_ops_twin.h"
#include "platform/tests/temp_dir.h"

namespace platform {
namespace {

class FileReadTest : public testing::TempDir {};

// What may stand where a document belongs, and what a whole-file read of it gives: only a regular
// file within the cap is read; nothing else blocks, grows without bound or is read as content.
TEST_F(FileReadTest, OnlyARegularFileWithinTheCapIsReadWhole) {
  put("plain.json", "{\"a\":1}");
  ASSERT_EQ(::symlink("/dev/zero", path("zero.json").c_str()), 0);
  ASSERT_EQ(::symlink(path("plain.json").c_str(), path("link.json").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directory(path("directory.json"));
  // Sparse: claims 3 GiB and takes no room.
  put("sparse.json", "");
  std::filesystem::resize_file(path("sparse.json"), std::uintmax_t{3} << 30);
  put("at-cap.json", std::string(1000, ' '));

  struct Case {
    const char* name;
    std::uint64_t limit;
    int error;  // 0: read
  };
  const Case cases[] = {
      {"plain.json", document_read_limit, 0},
      {"link.json", document_read_limit, 0},  // a link to a regular file is followed
      {"zero.json", document_read_limit, EINVAL},
      {"/dev/null", document_read_limit, EINVAL},
      {"fifo.json", document_read_limit, EINVAL},  // no writer: a blocking open would wait for ever
      {"directory.json", document_read_limit, EISDIR},
      {"sparse.json", document_read_limit, EFBIG},
      {"at-cap.json", 1000, 0},
      {"at-cap.json", 999, EFBIG},
      {"missing.json", document_read_limit, ENOENT},
  };
  for (const Case& c : cases) {
    const std::string file = c.name[0] == '/' ? c.name : path(c.name);
    auto read = read_whole_file(file, c.limit);
    if (c.error == 0) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message();
      EXPECT_EQ(*read, content(c.name[0] == '/' ? "" : c.name)) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().code, c.error) << c.name << ": " << read.error().message();
    }
  }
  EXPECT_EQ(read_whole_file(path("sparse.json"), document_read_limit).error().message(),
            "File too large (os error 27)");
}

// A file that grows past the cap after it was measured is cut off one byte past the cap.
TEST_F(FileReadTest, AFileThatGrowsAfterItsSizeWasTakenStopsAtTheCap) {
  put("growing.json", "12345");
  auto file = open_regular_file(path("growing.json"));
  ASSERT_TRUE(file.has_value());
  put("growing.json", std::string(64, 'x'));
  EXPECT_EQ(read_whole_open_file(*file, 63).error().code, EFBIG);
  EXPECT_EQ(read_whole_open_file(*file, 64).value(), std::string(64, 'x'));
}

// The calls go through the given file operations, so a twin sees them and can fail them.
TEST_F(FileReadTest, TheCallsGoThroughTheGivenFileOperations) {
  put("plain.json", "{}");
  FaultyFileOps ops;
  EXPECT_EQ(read_whole_file(path("plain.json"), 100, ops).value(), "{}");
  EXPECT_EQ(ops.count(FileOp::open), 1);
  EXPECT_EQ(ops.count(FileOp::fstat), 1);
  EXPECT_GE(ops.count(FileOp::pread), 1);
  ops.fail(FileOp::pread, ops.count(FileOp::pread) + 1, EIO);
  EXPECT_EQ(read_whole_file(path("plain.json"), 100, ops).error().code, EIO);
}

}  // namespace
}  // namespace platform
