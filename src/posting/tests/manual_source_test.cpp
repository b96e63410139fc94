// The store commands' file work where only a fault-injecting file layer can reach: a failing
// write, and a source that grows past the size limit while it is copied. The rules themselves are
// exercised through tolmira-dispatch (tests/integration/manual_sources.test.mjs).

#include "posting/manual_source.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_ops_twin.h"
#include "platform/tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A fresh tree per test: a root with tools/posting and accounts/acme, and the picked clip beside
// that root rather than inside it. SetUp does not create manual-posts, so what a test finds there
// came from the call it made.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    made_.emplace("tolmira-manual-");
    dir_ = made_->path();
    root_ = dir_ / "root";
    fs::create_directories(root_ / "tools" / "posting");
    fs::create_directories(root_ / "accounts" / "acme");
    // The clip is 3024 bytes: a 24-byte box, whose first four bytes hold its own length (0x18 is
    // 24), and 3000 filler bytes. The explicit 24 keeps the leading zero bytes, at which a plain C
    // string would end. The literal is split after \x18 because the f of ftyp is a hex digit and
    // would join the escape.
    source_ = dir_ / "clip.mp4";
    // An MP4 file type box, then filler: accepted as video/mp4.
    std::ofstream(source_, std::ios::binary) << std::string(
                                                    "\0\0\0\x18"
                                                    "ftypisom\0\0\0\0isommp41",
                                                    24)
                                             << std::string(3000, 'x');
  }
  void TearDown() override { made_.reset(); }

  // An empty name leaves just a trailing slash, so post("") stands for the directory of post p1
  // itself.
  fs::path post(const std::string& name) const { return root_ / "accounts" / "acme" / "manual-posts" / "p1" / name; }

  // Optional, so that the directory is made in SetUp and given up in TearDown instead of living as
  // long as the fixture object.
  std::optional<platform::testing::TemporaryDirectory> made_;
  fs::path dir_;
  fs::path root_;
  fs::path source_;
};

// Every call goes to the real file operations except the reads of the picked file, which never
// end, and the writes into the stored copy, which are counted and dropped: a file that keeps
// growing while it is copied, without 2 GiB on the disk.
class EndlessSource final : public platform::FileOps {
 public:
  // The path must be spelled exactly as the copying code passes it to open, since the two are
  // compared as plain strings.
  explicit EndlessSource(std::string source) : source_(std::move(source)) {}
  // Sum of the bytes offered to the stored copy; they are counted here and do not reach the disk.
  std::uint64_t written = 0;

  // Only the descriptor's number is noted; ownership goes back to the caller with the UniqueFd.
  platform::SysResult<platform::UniqueFd> open(const std::string& path, int flags, mode_t mode) override {
    auto fd = real_.open(path, flags, mode);
    if (fd && path == source_) source_fd_ = fd->get();
    return fd;
  }
  // The stored copy is known by the "source." prefix of its name, in whatever directory it is
  // opened. A copy opened under another name would be written for real and leave the count at 0.
  platform::SysResult<platform::UniqueFd> openat(int directory, std::string_view name, int flags,
                                                 mode_t mode) override {
    auto fd = real_.openat(directory, name, flags, mode);
    if (fd && name.starts_with("source.")) target_fd_ = fd->get();
    return fd;
  }
  // Reports a full buffer without filling it. For the picked file it does not return 0, the end of
  // file, so the copy loop has to stop for some other reason.
  platform::SysResult<std::size_t> read(int fd, std::span<char> buffer) override {
    if (fd == source_fd_) return buffer.size();
    return real_.read(fd, buffer);
  }
  // Claiming the whole length tells the caller that nothing is left to retry, while the file on
  // disk stays empty.
  platform::SysResult<std::size_t> write(int fd, std::string_view bytes) override {
    if (fd != target_fd_) return real_.write(fd, bytes);
    written += bytes.size();
    return bytes.size();
  }

  // The remaining calls pass straight through. So fstat still gives the picked file's 3024 bytes,
  // pread still reads its real contents, and unlinkat really deletes, which the test of the grown
  // file depends on.
  platform::SysResult<void> mkdirat(int d, std::string_view n, mode_t m) override { return real_.mkdirat(d, n, m); }
  platform::SysResult<void> renameat(int fd, std::string_view f, int td, std::string_view t) override {
    return real_.renameat(fd, f, td, t);
  }
  platform::SysResult<void> renameat2(int fd, std::string_view f, int td, std::string_view t, unsigned fl) override {
    return real_.renameat2(fd, f, td, t, fl);
  }
  platform::SysResult<void> linkat(int fd, std::string_view f, int td, std::string_view t, int fl) override {
    return real_.linkat(fd, f, td, t, fl);
  }
  platform::SysResult<void> unlinkat(int d, std::string_view n, int f) override { return real_.unlinkat(d, n, f); }
  platform::SysResult<struct stat> fstat(int fd) override { return real_.fstat(fd); }
  platform::SysResult<struct stat> fstatat(int d, std::string_view n, int f) override { return real_.fstatat(d, n, f); }
  platform::SysResult<void> fchmod(int fd, mode_t m) override { return real_.fchmod(fd, m); }
  platform::SysResult<void> fsync(int fd) override { return real_.fsync(fd); }
  platform::SysResult<void> flock(int fd, int op) override { return real_.flock(fd, op); }
  platform::SysResult<std::size_t> pread(int fd, std::span<char> b, std::uint64_t o) override {
    return real_.pread(fd, b, o);
  }
  platform::SysResult<std::uint64_t> lseek(int fd, std::int64_t o, int w) override { return real_.lseek(fd, o, w); }
  platform::SysResult<std::vector<platform::DirectoryEntry>> list(int d) override { return real_.list(d); }
  platform::SysResult<void> close(platform::UniqueFd fd) override { return real_.close(std::move(fd)); }
  void point(std::string_view name) override { real_.point(name); }

 private:
  platform::FileOps& real_ = platform::system_file_ops();
  std::string source_;
  // No open file has the number -1, so until the matching open succeeds reads and writes go to the
  // real operations.
  int source_fd_ = -1;
  int target_fd_ = -1;
};

// The copy is refused at its first write, then repeated with working operations. The second call
// has to end up with the same name, source.mp4, so a leftover from the first would show.
TEST_F(Fixture, AFailedCopyRemovesTheFileItCreatedSoTheNextImportCanStoreIt) {
  platform::FaultyFileOps ops;
  ops.fail(platform::FileOp::write, 1, ENOSPC);
  auto failed = posting::commands::store_manual_source(ops, root_, "acme", "p1", source_.string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            domain::LibraryError("manual_source_unwritable",
                                 "手動投稿素材を保存できません: No space left on device (os error 28)"));
  // symlink_status does not follow links, so even a dangling link under this name would count as
  // left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(post("source.mp4"))));
  // Only the file is taken back; the post directory made for it stays.
  EXPECT_TRUE(fs::is_directory(post("")));

  auto stored =
      posting::commands::store_manual_source(platform::system_file_ops(), root_, "acme", "p1", source_.string());
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(stored->relative_path, "accounts/acme/manual-posts/p1/source.mp4");
  EXPECT_EQ(fs::file_size(post("source.mp4")), fs::file_size(source_));
}

// The account directory, the picked file and the post directory are each resolved through the
// given file operations: a failure of any of those path calls is the refusal of its step.
TEST_F(Fixture, EveryFailedPathCallIsTheRefusalOfItsStep) {
  const std::string io = "Input/output error (os error 5)";
  struct Case {
    platform::FileOp op;
    int nth;
    domain::LibraryError expected;
  };
  // The counts record the order of the real_path calls: first the account, then the picked file,
  // then the post directory. Another real_path call added between them shifts the numbers and the
  // expected refusals.
  const Case cases[] = {
      {platform::FileOp::real_path, 1, {"manual_source_account_missing", "アカウントを確認できません: " + io}},
      {platform::FileOp::real_path, 2, {"manual_source_missing", "選択した素材を確認できません: " + io}},
      {platform::FileOp::stat_path, 1, {"manual_source_unreadable", "選択した素材を読み込めません: " + io}},
      {platform::FileOp::real_path, 3, {"manual_source_unwritable", "手動投稿の保存先を作成できません: " + io}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::file_op_name(c.op)) + " #" + std::to_string(c.nth));
    // New operations for each case, so that the count of calls starts again at one.
    platform::FaultyFileOps ops;
    ops.fail(c.op, c.nth, EIO);
    auto failed = posting::commands::store_manual_source(ops, root_, "acme", "p1", source_.string());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.expected);
    EXPECT_FALSE(fs::exists(fs::symlink_status(post("source.mp4"))));
  }
}

// The text takes the same path as the clip: a failed write removes source.txt, and a second call
// with working operations stores it under that name.
TEST_F(Fixture, AFailedTextWriteLeavesNoPartialText) {
  platform::FaultyFileOps ops;
  ops.fail(platform::FileOp::write, 1, EIO);
  auto failed = posting::commands::store_manual_text(ops, root_, "acme", "p1", "本文");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), domain::LibraryError("manual_source_unwritable",
                                                 "手動投稿の文章を保存できません: Input/output error (os error 5)"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(post("source.txt"))));

  auto stored = posting::commands::store_manual_text(platform::system_file_ops(), root_, "acme", "p1", "本文");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(stored->relative_path, "accounts/acme/manual-posts/p1/source.txt");
}

// The file still reports its 3024 bytes when asked for its size, so only counting during the copy
// can notice the excess. The refusal is the size error, not a write error.
TEST_F(Fixture, ASourceThatGrowsPastTwoGibibytesWhileCopiedIsRefusedAndRemoved) {
  EndlessSource ops(source_.string());
  auto grown = posting::commands::store_manual_source(ops, root_, "acme", "p1", source_.string());
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error(),
            domain::LibraryError("manual_source_size_invalid", "素材は2GB以下の空でないファイルを選択してください。"));
  // Everything up to the limit went out; the byte beyond it was read and never written.
  EXPECT_EQ(ops.written, posting::commands::manual_source_max_bytes);
  EXPECT_FALSE(fs::exists(fs::symlink_status(post("source.mp4"))));
}

}  // namespace
