/*
 * Checks that a file is replaced whole or not at all, through both the one-call replace functions
 * and the create, write, commit sequence of AtomicFile. The tests work on real files in a
 * temporary directory and read back content, mode and directory entries. A faulty set of file
 * operations makes a chosen call fail, forces the named-temporary path, or ends a forked child at
 * a chosen call. Its record of calls also lets a test check their order.
 */
#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
  // Keeps the permission, set-id and sticky bits, so a regular file's 0100644 becomes 0644. A
  // failed stat fails the test but does not stop it; the zeroed struct then gives 0.
  mode_t mode_of(const std::string& name) const {
    struct stat info{};
    EXPECT_EQ(::stat(path(name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  }
};

TEST_F(AtomicFileTest, ReplacesWholeAndLeavesNoTemporary) {
  auto& ops = platform::system_file_ops();
  // The umask is fixed so that the expected modes don't depend on the caller's: under 077, for
  // instance, a file created with 0644 would come out as 0600. 022 takes nothing from 0644 or
  // 0600.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(platform::replace_file(ops, path("doc.json"), "{}\n", 0644).has_value());
  EXPECT_EQ(content("doc.json"), "{}\n");
  EXPECT_EQ(mode_of("doc.json"), 0644u);
  // The second call finds a file with 0644 and must leave 0600: here the mode passed in wins over
  // the one already there.
  ASSERT_TRUE(platform::replace_file(ops, path("doc.json"), "{\"a\":1}\n", 0600).has_value());
  EXPECT_EQ(content("doc.json"), "{\"a\":1}\n");
  EXPECT_EQ(mode_of("doc.json"), 0600u);
  ::umask(mask);
  EXPECT_EQ(entries(), (std::vector<std::string>{"doc.json"}));
}

TEST_F(AtomicFileTest, StreamsKeepsTheReplacedModeAndNamesTheTemporaryAsAsked) {
  // Unnamed while written, or (where the file system has no unnamed files) named from the start.
  for (const bool unnamed : {true, false}) {
    put("clip.mp4", "old");
    // 0640 differs from the 0666 asked for below and from the 0644 that the common umask 022 would
    // leave of it, so finding 0640 after the commit points to the old file's mode.
    ASSERT_EQ(::chmod(path("clip.mp4").c_str(), 0640), 0);
    FaultyFileOps ops;
    // EOPNOTSUPP is the answer of a file system without unnamed files, and it sends `create` to
    // its named fallback.
    if (!unnamed) ops.fail(FileOp::open_unnamed, 1, EOPNOTSUPP);
    platform::AtomicOptions options;
    options.mode = 0666;
    options.keep_existing_mode = true;
    options.temporary_suffix = ".part";
    auto file = AtomicFile::create(ops, path("clip.mp4"), options);
    ASSERT_TRUE(file.has_value()) << unnamed;
    if (unnamed) {
      EXPECT_EQ(file->temporary_name(), "");
      // An unnamed temporary has no directory entry, so a listing shows the target alone; the
      // named one below makes it two.
      EXPECT_EQ(entries(), (std::vector<std::string>{"clip.mp4"}));
    } else {
      EXPECT_TRUE(file->temporary_name().starts_with(".clip.mp4.")) << file->temporary_name();
      EXPECT_TRUE(file->temporary_name().ends_with(".part")) << file->temporary_name();
      EXPECT_EQ(entries().size(), 2u);
    }
    ASSERT_TRUE(file->write("new ").has_value());
    ASSERT_TRUE(file->write("bytes").has_value());
    EXPECT_EQ(content("clip.mp4"), "old");  // untouched until the commit
    ASSERT_TRUE(file->commit().has_value());
    EXPECT_EQ(content("clip.mp4"), "new bytes");
    EXPECT_EQ(mode_of("clip.mp4"), 0640u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"clip.mp4"}));
    // The commit ends the object's use: a later write is refused and cannot reach the file now in
    // place.
    EXPECT_FALSE(file->write("late").has_value());
    // Named at the commit in the drawn form.
    if (unnamed) {
      const auto lines = ops.call_lines();
      // The name is gone from the directory after the rename, so the recorded link call is where
      // its form can still be checked.
      const auto link = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("link_unnamed"); });
      ASSERT_NE(link, lines.end());
      EXPECT_TRUE(link->starts_with("link_unnamed (unnamed) -> .clip.mp4.") && link->ends_with(".part")) << *link;
    }
  }
}

TEST_F(AtomicFileTest, AbandonedFileIsRemoved) {
  for (const bool unnamed : {true, false}) {
    put("keep", "precious");
    {
      // `ops` is declared before `file` and so destroyed after it: it is still alive when the
      // file's destructor removes the temporary at the end of this block.
      FaultyFileOps ops;
      if (!unnamed) ops.fail(FileOp::open_unnamed, 1, EOPNOTSUPP);
      auto file = AtomicFile::create(ops, path("keep"));
      ASSERT_TRUE(file.has_value());
      ASSERT_TRUE(file->write("half").has_value());
      // Counts the target plus, in the named case, the half-written temporary; this shows there
      // was something to remove.
      EXPECT_EQ(entries().size(), unnamed ? 1u : 2u);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"keep"}));
    EXPECT_EQ(content("keep"), "precious");
  }
}

TEST_F(AtomicFileTest, KilledWhileWritingLeavesNothingBehind) {
  // A process killed mid-write runs no destructor: only an unnamed temporary leaves no trace.
  put("clip.mp4", "old");
  const pid_t child = ::fork();
  if (child == 0) {
    FaultyFileOps ops;
    // The child ends as its third write is about to run, with earlier chunks of 4096 bytes already
    // written and no commit made.
    ops.crash_before(FileOp::write, 3);
    auto file = AtomicFile::create(ops, path("clip.mp4"));
    // If `create` failed the loop is skipped and the child exits with 0, which the parent's status
    // check reports.
    for (int chunk = 0; chunk < 5 && file; ++chunk) static_cast<void>(file->write(std::string(4096, 'x')));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The twin's own status proves that the planned crash happened; a 0 would mean the child ran to
  // its end and the checks below showed nothing.
  EXPECT_EQ(WEXITSTATUS(status), FaultyFileOps::crash_status);
  EXPECT_EQ(entries(), (std::vector<std::string>{"clip.mp4"}));
  EXPECT_EQ(content("clip.mp4"), "old");
}

TEST_F(AtomicFileTest, AFileSystemRefusingUnnamedFilesForAnotherReasonFailsTheCreate) {
  FaultyFileOps ops;
  // EACCES is a refusal, not a lack of support, so it must be reported and not lead to the named
  // fallback.
  ops.fail(FileOp::open_unnamed, 1, EACCES);
  auto file = AtomicFile::create(ops, path("target"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().step, AtomicStep::create);
  EXPECT_EQ(file.error().error.code, EACCES);
  // No named create was tried after the refusal.
  EXPECT_EQ(ops.count(FileOp::openat), 0);
  EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicFileTest, EveryFailureBeforeTheRenameKeepsTheOldFileAndRemovesTheTemporary) {
  // `nth` picks which call of that kind fails, counted from 1, and `step` is what the caller must
  // be told. Different calls may share a step: open_unnamed and openat both report `create`.
  struct Case {
    FileOp op;
    int nth;
    AtomicStep step;
  };
  // The calls of one replacement: open the directory, open the unnamed temporary (or, without
  // unnamed files, openat a named one), write, fsync it, name it, close it, renameat, fsync the
  // directory.
  const Case cases[] = {
      {FileOp::open, 1, AtomicStep::open_directory},
      {FileOp::open_unnamed, 1, AtomicStep::create},
      {FileOp::write, 1, AtomicStep::write},
      {FileOp::fsync, 1, AtomicStep::flush},
      {FileOp::link_unnamed, 1, AtomicStep::link},
      {FileOp::close, 1, AtomicStep::close},
      {FileOp::renameat, 1, AtomicStep::rename},
      {FileOp::openat, 1, AtomicStep::create},  // the named fallback's own create
  };
  for (const auto& c : cases) {
    // Each round starts from the old content again, with a fresh twin whose call counts begin at
    // zero.
    put("target", "old content");
    FaultyFileOps ops;
    // openat is reached only when unnamed files are unsupported, so this case needs two faults:
    // EOPNOTSUPP to enter the fallback, then EIO on the fallback itself.
    if (c.op == FileOp::openat) ops.fail(FileOp::open_unnamed, 1, EOPNOTSUPP);
    ops.fail(c.op, c.nth, EIO);
    auto replaced = platform::replace_file(ops, path("target"), "new content", 0600);
    const std::string op(platform::file_op_name(c.op));
    ASSERT_FALSE(replaced.has_value()) << op;
    EXPECT_EQ(replaced.error().step, c.step) << op;
    EXPECT_EQ(replaced.error().error.code, EIO) << op;
    // Tells the caller that the old file still stands, which the next two checks confirm on disk.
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
  // The first fsync is the temporary's data and the second is the directory, so this fault strikes
  // after the rename.
  ops.fail(FileOp::fsync, 2, EIO);
  auto replaced = platform::replace_file(ops, path("target"), "new", 0600);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().step, AtomicStep::flush_directory);
  // An error does not always mean the old file is still there: here the new content is in place
  // and only the flush of its directory entry failed.
  EXPECT_TRUE(replaced.error().replaced());
  EXPECT_EQ(content("target"), "new");
  EXPECT_EQ(entries(), (std::vector<std::string>{"target"}));

  // The order of the calls is the durability argument: data flushed before the temporary gets a
  // name and before the rename, the directory after it.
  std::vector<std::string> lines = ops.call_lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "open " + dir_.string());
  EXPECT_EQ(lines[1], "open_unnamed " + dir_.string());
  EXPECT_EQ(lines[2], "write (unnamed)");
  EXPECT_EQ(lines[3], "fsync (unnamed)");
  EXPECT_TRUE(lines[4].starts_with("link_unnamed (unnamed) -> .target.")) << lines[4];
  // The twin goes on showing the descriptor as unnamed although the link call has given the file a
  // name.
  EXPECT_EQ(lines[5], "close (unnamed)");
  EXPECT_TRUE(lines[6].starts_with("renameat .target.") && lines[6].ends_with(" -> target")) << lines[6];
  // The number after the exclamation mark is the errno: EIO is 5.
  EXPECT_EQ(lines[7], "fsync " + dir_.string() + " !5");
}

TEST_F(AtomicFileTest, ChosenTemporaryNameIsNeverOverwritten) {
  put(".target.tmp", "someone else's");
  auto& ops = platform::system_file_ops();
  const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // Takes over the raw descriptor, so it is closed on each way out of the test, a failed assertion
  // included.
  platform::UniqueFd held(dir);
  platform::AtomicOptions options;
  // With a fixed name there is no other to try: a file already there must give EEXIST, since
  // truncating it would destroy another's data.
  options.temporary_name = ".target.tmp";
  auto file = AtomicFile::create_at(ops, held.get(), "target", options);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().step, AtomicStep::create);
  EXPECT_EQ(file.error().error.code, EEXIST);
  EXPECT_EQ(content(".target.tmp"), "someone else's");

  // Without a fixed name the replacement succeeds although `.target.tmp` is still in the
  // directory.
  ASSERT_TRUE(platform::replace_file_at(ops, held.get(), "target", "v1", 0600).has_value());
  EXPECT_EQ(content("target"), "v1");
}

TEST_F(AtomicFileTest, CrashBeforeTheRenameLeavesTheOldFileWhole) {
  put("target", "old");
  const pid_t child = ::fork();
  if (child == 0) {
    FaultyFileOps ops;
    // By this call the temporary has been written, flushed, linked and closed, so the rename is
    // the one thing missing from the target's replacement.
    ops.crash_before(FileOp::renameat, 1);
    static_cast<void>(platform::replace_file(ops, path("target"), "new", 0600));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), FaultyFileOps::crash_status);
  EXPECT_EQ(content("target"), "old");
  // The flushed temporary, named just before the rename, is what a crash there leaves beside it.
  const auto names = entries();
  ASSERT_EQ(names.size(), 2u);
  // `.` sorts before `t`, so in name order the temporary comes first.
  EXPECT_TRUE(names[0].starts_with(".target.")) << names[0];
  EXPECT_EQ(content(names[0]), "new");
}

}  // namespace
