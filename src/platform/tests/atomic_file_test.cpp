#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_ops_twin.h"
#include "platform/tests/temp_dir.h"

namespace {

using platform::AtomicFile;
using platform::AtomicStep;
using platform::FaultyFileOps;
using platform::FileOp;

class AtomicFileTest : public platform::testing::TempDir {
 protected:
  mode_t mode_of(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::stat(path(name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  }
};

TEST_F(AtomicFileTest, ReplacesWholeAndLeavesNoTemporary) {
  auto& ops = platform::system_file_ops();
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(platform::replace_file(ops, path("doc.json"), "{}\n", 0644).has_value());
  EXPECT_EQ(content("doc.json"), "{}\n");
  EXPECT_EQ(mode_of("doc.json"), 0644u);
  ASSERT_TRUE(platform::replace_file(ops, path("doc.json"), "{\"a\":1}\n", 0600).has_value());
  EXPECT_EQ(content("doc.json"), "{\"a\":1}\n");
  EXPECT_EQ(mode_of("doc.json"), 0600u);
  ::umask(mask);
  EXPECT_EQ(entries(), (std::vector<std::string>{"doc.json"}));
}

TEST_F(AtomicFileTest, StreamsKeepsTheReplacedModeAndNamesTheTemporaryAsAsked) {
  put("clip.mp4", "old");
  ASSERT_EQ(::chmod(path("clip.mp4").c_str(), 0640), 0);
  auto& ops = platform::system_file_ops();
  platform::AtomicOptions options;
  options.mode = 0666;
  options.keep_existing_mode = true;
  options.temporary_suffix = ".part";
  auto file = AtomicFile::create(ops, path("clip.mp4"), options);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->temporary_name().starts_with(".clip.mp4.")) << file->temporary_name();
  EXPECT_TRUE(file->temporary_name().ends_with(".part")) << file->temporary_name();
  ASSERT_TRUE(file->write("new ").has_value());
  ASSERT_TRUE(file->write("bytes").has_value());
  EXPECT_EQ(content("clip.mp4"), "old");  // untouched until the commit
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(content("clip.mp4"), "new bytes");
  EXPECT_EQ(mode_of("clip.mp4"), 0640u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"clip.mp4"}));
  EXPECT_FALSE(file->write("late").has_value());
}

TEST_F(AtomicFileTest, AbandonedFileIsRemoved) {
  put("keep", "precious");
  {
    auto file = AtomicFile::create(platform::system_file_ops(), path("keep"));
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("half").has_value());
    EXPECT_EQ(entries().size(), 2u);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(content("keep"), "precious");
}

TEST_F(AtomicFileTest, EveryFailureBeforeTheRenameKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    FileOp op;
    int nth;
    AtomicStep step;
  };
  // The calls of one replacement: open the directory, openat the temporary, write, fsync it,
  // close it, renameat, fsync the directory.
  const Case cases[] = {
      {FileOp::open, 1, AtomicStep::open_directory},
      {FileOp::openat, 1, AtomicStep::create},
      {FileOp::write, 1, AtomicStep::write},
      {FileOp::fsync, 1, AtomicStep::flush},
      {FileOp::close, 1, AtomicStep::close},
      {FileOp::renameat, 1, AtomicStep::rename},
  };
  for (const auto& c : cases) {
    put("target", "old content");
    FaultyFileOps ops;
    ops.fail(c.op, c.nth, EIO);
    auto replaced = platform::replace_file(ops, path("target"), "new content", 0600);
    const std::string op(platform::file_op_name(c.op));
    ASSERT_FALSE(replaced.has_value()) << op;
    EXPECT_EQ(replaced.error().step, c.step) << op;
    EXPECT_EQ(replaced.error().error.code, EIO) << op;
    EXPECT_FALSE(replaced.error().replaced()) << op;
    EXPECT_EQ(content("target"), "old content") << op;
    EXPECT_EQ(entries(), (std::vector<std::string>{"target"})) << op;
    // A failed flush is the end of it: never a second fsync of the same file.
    if (c.op == FileOp::fsync) {
      EXPECT_EQ(ops.count(FileOp::fsync), 1);
    }
  }
}

TEST_F(AtomicFileTest, FailedDirectoryFlushAfterTheRenameSaysTheFileIsReplaced) {
  put("target", "old");
  FaultyFileOps ops;
  ops.fail(FileOp::fsync, 2, EIO);
  auto replaced = platform::replace_file(ops, path("target"), "new", 0600);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().step, AtomicStep::flush_directory);
  EXPECT_TRUE(replaced.error().replaced());
  EXPECT_EQ(content("target"), "new");
  EXPECT_EQ(entries(), (std::vector<std::string>{"target"}));

  // The order of the calls is the durability argument: data flushed before the rename, the
  // directory after it.
  std::vector<std::string> lines = ops.call_lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "open " + dir_.string());
  EXPECT_TRUE(lines[1].starts_with("openat .target.")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("write .target.")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("fsync .target.")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("close .target.")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("renameat .target.") && lines[5].ends_with(" -> target")) << lines[5];
  EXPECT_EQ(lines[6], "fsync " + dir_.string() + " !5");
}

TEST_F(AtomicFileTest, ChosenTemporaryNameIsNeverOverwritten) {
  put(".target.tmp", "someone else's");
  auto& ops = platform::system_file_ops();
  const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  platform::UniqueFd held(dir);
  platform::AtomicOptions options;
  options.temporary_name = ".target.tmp";
  auto file = AtomicFile::create_at(ops, held.get(), "target", options);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().step, AtomicStep::create);
  EXPECT_EQ(file.error().error.code, EEXIST);
  EXPECT_EQ(content(".target.tmp"), "someone else's");

  ASSERT_TRUE(platform::replace_file_at(ops, held.get(), "target", "v1", 0600).has_value());
  EXPECT_EQ(content("target"), "v1");
}

TEST_F(AtomicFileTest, CrashBeforeTheRenameLeavesTheOldFileWhole) {
  put("target", "old");
  const pid_t child = ::fork();
  if (child == 0) {
    FaultyFileOps ops;
    ops.crash_before(FileOp::renameat, 1);
    static_cast<void>(platform::replace_file(ops, path("target"), "new", 0600));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), FaultyFileOps::crash_status);
  EXPECT_EQ(content("target"), "old");
  // The flushed temporary is what a crash leaves beside it.
  const auto names = entries();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".target.")) << names[0];
  EXPECT_EQ(content(names[0]), "new");
}

}  // namespace
