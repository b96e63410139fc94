/*
 * Tests the small file operations a registration is built from: creating without overwriting,
 * copying from an open file, opening regular files, hashing, verifying, atomic replacement,
 * flushing and removal. Most take an open directory handle and a name, plus a path that errors
 * report. The fixture holds a temporary directory and its handle; tests run on real files first
 * and then, where needed, with an ops object that fails a chosen call. A failure is judged by its
 * error and often by what it leaves on disk, since callers depend on both.
 */
#include "library/registration/registration_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "library/tests/media_files.h"
#include "platform/file_ops_twin.h"
#include "platform/sha256.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileOps;
using platform::FileOp;
using platform::UniqueFd;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string os_text(int code) { return platform::os_error_text(code); }

domain::LibraryError error_at(std::string code, std::string message, const fs::path& path) {
  return domain::LibraryError(std::move(code), std::move(message), path.string());
}

class RegistrationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::canonical(temp.path());
    // One handle serves the whole test. If it cannot be opened, the fatal assertion in SetUp keeps
    // the test body from running.
    dir = UniqueFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
  }
  // Writes source.bin into the same directory the tests inspect, so it appears in later listings.
  // Each call replaces its content and returns a read-only handle at offset 0.
  UniqueFd source(std::string_view bytes) {
    temp.write("source.bin", bytes);
    return UniqueFd(::open((base / "source.bin").c_str(), O_RDONLY | O_CLOEXEC));
  }

  testing::TempDir temp;
  fs::path base;
  UniqueFd dir;
  FaultyFileOps ops;
};

TEST_F(RegistrationFiles, ExclusiveWriteCreatesAPrivateFlushedFile) {
  ASSERT_TRUE(write_file_exclusive_at(ops, dir.get(), "new.json", "{}\n", base / "new.json"));
  EXPECT_EQ(testing::file_content(base / "new.json"), "{}\n");
  struct stat info{};
  ASSERT_EQ(::stat((base / "new.json").c_str(), &info), 0);
  // The mask drops the file type bits; what remains allows reading and writing by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Flushing the file secures its bytes, flushing the directory secures its name. Without the
  // second, a crash could lose the entry of a fully written file.
  EXPECT_EQ(ops.count(FileOp::fsync), 2) << "the file, then its directory";
}

TEST_F(RegistrationFiles, ExclusiveWriteNeverOverwritesNorFollows) {
  temp.write("taken", "old");
  // The link's target does not exist, so a create that followed links would make "elsewhere". An
  // exclusive create treats the link itself as an existing entry and gives EEXIST, just as for
  // "taken".
  fs::create_symlink(base / "elsewhere", base / "link");
  for (const char* name : {"taken", "link"}) {
    auto written = write_file_exclusive_at(ops, dir.get(), name, "new", base / name);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), error_at("registration_write_failed",
                                        "既存ファイルを上書きせず作成できません: " + os_text(EEXIST), base / name));
  }
  EXPECT_EQ(testing::file_content(base / "taken"), "old");
  EXPECT_FALSE(fs::exists(base / "elsewhere"));
}

TEST_F(RegistrationFiles, AFailedExclusiveWriteLeavesNoFile) {
  struct Case {
    FileOp op;
    int nth;
    std::string message;
    fs::path path;
  };
  // The number picks which call of that kind fails. The first fsync is the file's and the second
  // its directory's, which is why the last row expects base as the error path.
  const Case cases[] = {
      {FileOp::write, 1, "ファイル内容を保存できません: " + os_text(ENOSPC), base / "x"},
      {FileOp::fsync, 1, "保存ファイルを同期できません: " + os_text(EIO), base / "x"},
      {FileOp::fsync, 2, "保存先ディレクトリを同期できません: " + os_text(EIO), base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FaultyFileOps faulty;
    faulty.fail(c.op, c.nth, c.op == FileOp::write ? ENOSPC : EIO);
    // Each round creates the same name "x", which works only because the round before left
    // nothing: a leftover would turn the next error into EEXIST. In the third case the file is
    // complete and flushed, and it still has to go.
    auto written = write_file_exclusive_at(faulty, dir.get(), "x", "bytes", base / "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), error_at("registration_write_failed", c.message, c.path));
    EXPECT_FALSE(fs::exists(base / "x"));
  }
}

TEST_F(RegistrationFiles, ExclusiveCopyTakesTheWholeSourceFromItsStart) {
  UniqueFd from = source("0123456789");
  // From offset 7 a copy that did not rewind would hold just "789".
  ASSERT_EQ(::lseek(from.get(), 7, SEEK_SET), 7);
  ASSERT_TRUE(copy_open_file_exclusive_at(ops, std::move(from), dir.get(), "copy", base / "copy"));
  EXPECT_EQ(testing::file_content(base / "copy"), "0123456789");

  FaultyFileOps faulty;
  // ESPIPE is what seeking on a pipe gives. The error carries the destination's path although the
  // source is at fault, and no destination file remains.
  faulty.fail(FileOp::lseek, 1, ESPIPE);
  auto copied = copy_open_file_exclusive_at(faulty, source("abc"), dir.get(), "again", base / "again");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(),
            error_at("registration_write_failed", "コピー元を読み直せません: " + os_text(ESPIPE), base / "again"));
  EXPECT_FALSE(fs::exists(base / "again"));
}

TEST_F(RegistrationFiles, OpensOnlyRegularFilesWithoutFollowingLinks) {
  temp.write("plain", "x");
  fs::create_symlink(base / "plain", base / "link");
  fs::create_directory(base / "sub");
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);

  // Here the caller supplies the error code, so one helper serves several steps.
  // open_regular_file, tested below, takes none and reports registration_write_failed.
  EXPECT_TRUE(open_regular_file_at(ops, dir.get(), "plain", base / "plain", "some_code"));
  EXPECT_EQ(open_regular_file_at(ops, dir.get(), "link", base / "link", "some_code").error(),
            error_at("some_code", "ファイルを追跡せず安全に開けません: " + os_text(ELOOP), base / "link"));
  // A FIFO opens without blocking and is refused by its type, as is a directory.
  for (const char* name : {"fifo", "sub"}) {
    EXPECT_EQ(open_regular_file_at(ops, dir.get(), name, base / name, "some_code").error(),
              error_at("some_code", "安全な通常ファイルではありません。", base / name));
  }

  EXPECT_TRUE(open_regular_file(ops, base / "plain"));
  EXPECT_EQ(
      open_regular_file(ops, base / "link").error(),
      error_at("registration_write_failed", "通常ファイルを追跡せず開けません: " + os_text(ELOOP), base / "link"));
  EXPECT_EQ(open_regular_file(ops, base / "fifo").error(),
            error_at("registration_write_failed", "安全な通常ファイルではありません。", base / "fifo"));

  FaultyFileOps faulty;
  // The open succeeds but the type cannot be learned; an unknown type is refused like a wrong one.
  faulty.fail(FileOp::fstat, 1, EIO);
  EXPECT_EQ(open_regular_file(faulty, base / "plain").error(),
            error_at("registration_write_failed", "ファイル種別を確認できません: " + os_text(EIO), base / "plain"));
}

TEST_F(RegistrationFiles, ReadsAndHashesThroughTheHeldDirectory) {
  temp.write("sidecar", "bytes");
  fs::create_symlink(base / "sidecar", base / "link");
  EXPECT_EQ(read_file_at(ops, dir.get(), "sidecar", base / "sidecar").value(), "bytes");
  EXPECT_EQ(read_file_at(ops, dir.get(), "link", base / "link").error().code, "registration_recovery_invalid");

  FaultyFileOps faulty;
  faulty.fail(FileOp::read, 1, EIO);
  EXPECT_EQ(
      read_file_at(faulty, dir.get(), "sidecar", base / "sidecar").error(),
      error_at("registration_recovery_invalid", "ファイル内容を読み込めません: " + os_text(EIO), base / "sidecar"));

  EXPECT_EQ(path_hash_at(ops, dir.get(), "sidecar", base / "sidecar").value(), platform::sha256_hex("bytes"));
  // A missing file is a successful answer without a hash, not an error, so callers have three
  // outcomes to tell apart: a hash, nothing there, or a failure.
  EXPECT_EQ(path_hash_at(ops, dir.get(), "missing", base / "missing").value(), std::nullopt);
  // An entry of the wrong kind, link or directory, is a conflict, while a regular file whose bytes
  // cannot be read, as below, is registration_recovery_invalid.
  EXPECT_EQ(path_hash_at(ops, dir.get(), "link", base / "link").error(),
            error_at("registration_recovery_conflict", "復旧対象を追跡せず安全に開けません: " + os_text(ELOOP),
                     base / "link"));
  fs::create_directory(base / "sub");
  EXPECT_EQ(path_hash_at(ops, dir.get(), "sub", base / "sub").error(),
            error_at("registration_recovery_conflict", "復旧対象が安全な通常ファイルではありません。", base / "sub"));
  FaultyFileOps unreadable;
  unreadable.fail(FileOp::read, 1, EIO);
  EXPECT_EQ(
      path_hash_at(unreadable, dir.get(), "sidecar", base / "sidecar").error(),
      error_at("registration_recovery_invalid", "復旧対象の内容を確認できません: " + os_text(EIO), base / "sidecar"));
}

TEST_F(RegistrationFiles, AVerifiedArtifactMustStillHoldItsStagedBytes) {
  temp.write("catalog.new", "staged");
  const std::string digest = platform::sha256_hex("staged");
  auto artifact = open_verified_artifact(ops, dir.get(), "catalog.new", digest, base / "catalog.new");
  ASSERT_TRUE(artifact);
  // Hashing reads the file to its end. Unless the handle were rewound, whoever reads it next would
  // get no bytes, so the first byte must be 's'.
  char first = 0;
  ASSERT_EQ(::read(artifact->get(), &first, 1), 1) << "left at the file's start";
  EXPECT_EQ(first, 's');

  // Same name and same expected digest, but other bytes: the content decides, not the name.
  temp.write("catalog.new", "changed");
  EXPECT_EQ(open_verified_artifact(ops, dir.get(), "catalog.new", digest, base / "catalog.new").error(),
            error_at("registration_staged_artifact_changed", "登録用ファイルが準備後に変更されたため処理を中止します。",
                     base / "catalog.new"));

  fs::remove(base / "catalog.new");
  // The link leads to bytes with the right digest, so a check of content alone would pass. The
  // refusal must come from opening without following.
  temp.write("elsewhere", "staged");
  fs::create_symlink(base / "elsewhere", base / "catalog.new");
  EXPECT_EQ(open_verified_artifact(ops, dir.get(), "catalog.new", digest, base / "catalog.new").error(),
            error_at("registration_recovery_invalid", "ファイルを追跡せず安全に開けません: " + os_text(ELOOP),
                     base / "catalog.new"));
}

TEST_F(RegistrationFiles, DirectoryIdentityIsTheEntryItself) {
  fs::create_directory(base / "sub");
  struct stat info{};
  ASSERT_EQ(::stat((base / "sub").c_str(), &info), 0);
  EXPECT_EQ(directory_identity_at(ops, dir.get(), "sub", base / "sub").value(), platform::identity_of(info));
  // Following the link would give the very identity accepted above. It is refused because the
  // entry under that name is a link, not a directory.
  fs::create_directory_symlink(base / "sub", base / "link");
  EXPECT_EQ(
      directory_identity_at(ops, dir.get(), "link", base / "link").error(),
      error_at("registration_capability_open_failed", "作成したパスがディレクトリではありません。", base / "link"));
  EXPECT_EQ(directory_identity_at(ops, dir.get(), "gone", base / "gone").error(),
            error_at("registration_capability_open_failed", "作成したディレクトリを確認できません: " + os_text(ENOENT),
                     base / "gone"));
}

TEST_F(RegistrationFiles, AtomicReplacementSwapsTheWholeFileAndLeavesNoTemporary) {
  temp.write("catalog.json", "old");
  temp.write("catalog.new", "new bytes");
  UniqueFd artifact(::open((base / "catalog.new").c_str(), O_RDONLY | O_CLOEXEC));
  // Unlike the other helpers, this one takes the directory's path last, not the target's; it adds
  // the names to it in its errors.
  ASSERT_TRUE(atomic_replace_from_open_artifact_at(ops, std::move(artifact), dir.get(), "catalog.json", base));
  EXPECT_EQ(testing::file_content(base / "catalog.json"), "new bytes");
  // Replacement copies the artifact's bytes, so the staged file stays and no temporary name is
  // left.
  EXPECT_THAT(testing::entry_names(base), ElementsAre("catalog.json", "catalog.new"));

  std::vector<std::string> renames;
  for (const platform::FileCall& call : ops.calls()) {
    if (call.op == FileOp::renameat) renames.push_back(call.subject + " -> " + call.target);
  }
  // One rename within one directory is what makes the swap atomic: a reader sees the old file or
  // the new one. The temporary lies beside the target because rename cannot cross file systems.
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_THAT(renames[0], ::testing::MatchesRegex("\\.catalog\\.json\\.registration-" + std::to_string(::getpid()) +
                                                  "-[0-9]+\\.tmp -> catalog\\.json"));
}

TEST_F(RegistrationFiles, ATakenTemporaryNameMovesOnToTheNextNumber) {
  temp.write("catalog.json", "old");
  // A crashed run with this process id left the name the counter gives next.
  const std::uint64_t next = REGISTRATION_TEMP_NUMBER.load();
  temp.write(registration_temporary_name("catalog.json", next), "left behind");
  ASSERT_TRUE(atomic_replace_from_open_artifact_at(ops, source("new"), dir.get(), "catalog.json", base));
  EXPECT_EQ(testing::file_content(base / "catalog.json"), "new");
  EXPECT_EQ(testing::file_content(base / registration_temporary_name("catalog.json", next)), "left behind");
  // One number went to the taken name and one to the name that worked, so the counter has moved by
  // at least two. The leftover file above keeps its bytes.
  EXPECT_GE(REGISTRATION_TEMP_NUMBER.load(), next + 2);
}

TEST_F(RegistrationFiles, AFailedReplacementKeepsTheTargetAndRemovesTheTemporary) {
  struct Case {
    FileOp op;
    int nth;
    std::string message;
    fs::path path;
    std::string after;
  };
  // The after field is what the target must hold once the call has failed. Before the rename that
  // is the old content; after it there is no way back, so an error does not by itself mean that
  // the target is unchanged. An empty path marks the case whose error names the temporary file,
  // which is not known in advance.
  const Case cases[] = {
      {FileOp::renameat, 1, "保持中の保存先内でファイルを原子的に置き換えられません: " + os_text(EXDEV),
       base / "catalog.json", "old"},
      // The sync after the rename: the new bytes are in place but their flush failed.
      {FileOp::fsync, 3, "保存ファイルを同期できません: " + os_text(EIO), base / "catalog.json", "new"},
      {FileOp::write, 1, "ファイル内容を保存できません: " + os_text(EIO), {}, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Restored in each round, because the fsync case leaves the new bytes in place.
    temp.write("catalog.json", "old");
    FaultyFileOps faulty;
    faulty.fail(c.op, c.nth, c.op == FileOp::renameat ? EXDEV : EIO);
    auto replaced = atomic_replace_from_open_artifact_at(faulty, source("new"), dir.get(), "catalog.json", base);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().code, "registration_write_failed");
    EXPECT_EQ(replaced.error().message, c.message);
    if (!c.path.empty()) {
      EXPECT_EQ(replaced.error().path, c.path.string());
    } else {
      // The temporary file beside the target, named with this process and a counter.
      const fs::path temporary = replaced.error().path.value_or("");
      EXPECT_EQ(temporary.parent_path(), base);
      EXPECT_THAT(temporary.filename().string(), ::testing::MatchesRegex("\\.catalog\\.json\\.registration-" +
                                                                         std::to_string(::getpid()) + "-[0-9]+\\.tmp"));
    }
    EXPECT_EQ(testing::file_content(base / "catalog.json"), c.after);
    // source.bin is the helper's input file; a leftover temporary would show up here as an extra
    // name.
    EXPECT_THAT(testing::entry_names(base), ElementsAre("catalog.json", "source.bin"));
  }
}

TEST_F(RegistrationFiles, SyncRemovalAndTheirFailures) {
  temp.write("file", "x");
  fs::create_symlink(base / "file", base / "link");
  EXPECT_TRUE(sync_file_at(ops, dir.get(), "file", base / "file"));
  EXPECT_EQ(
      sync_file_at(ops, dir.get(), "link", base / "link").error(),
      error_at("registration_write_failed", "保存ファイルを安全に再確認できません: " + os_text(ELOOP), base / "link"));
  FaultyFileOps faulty;
  // The second flush is the directory's, so the error names base although the file's path was
  // passed in.
  faulty.fail(FileOp::fsync, 2, EIO);
  EXPECT_EQ(sync_file_at(faulty, dir.get(), "file", base / "file").error(),
            error_at("registration_write_failed", "保存先ディレクトリを同期できません: " + os_text(EIO), base));

  FaultyFileOps removing;
  ASSERT_TRUE(remove_file_at(removing, dir.get(), "link", base / "link"));
  EXPECT_TRUE(fs::exists(base / "file")) << "the link itself goes, not what it names";
  EXPECT_EQ(removing.count(FileOp::fsync), 1);
  // Removing a name that is already gone succeeds, so a removal can be repeated after an
  // interruption.
  ASSERT_TRUE(remove_file_at(removing, dir.get(), "link", base / "link"));
  EXPECT_EQ(removing.count(FileOp::fsync), 1) << "a name already gone is done without a flush";

  // Unlinking a directory gives EISDIR on Linux. The helper removes files and links and does not
  // fall back to removing directories.
  fs::create_directory(base / "sub");
  EXPECT_EQ(
      remove_file_at(ops, dir.get(), "sub", base / "sub").error(),
      error_at("registration_rollback_failed", "登録ファイルを安全に取り消せません: " + os_text(EISDIR), base / "sub"));
}

TEST_F(RegistrationFiles, RemovesAWorkingDirectoryDepthFirst) {
  temp.write("work/media.new", "m");
  temp.write("work/nested/deeper/file", "f");
  fs::create_directory(base / "work" / "empty");
  // The link dangles for a moment, but by the time of the removal it leads to a directory with a
  // file in it, which following the link would delete.
  fs::create_symlink(base / "outside", base / "work" / "link");
  fs::create_directory(base / "outside");
  temp.write("outside/keep", "k");
  UniqueFd work(::open((base / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(remove_directory_contents_at(ops, work.get(), base / "work"));
  // The handle's own directory is emptied but stays; removing it is left to the caller.
  EXPECT_THAT(testing::entry_names(base / "work"), IsEmpty());
  EXPECT_EQ(testing::file_content(base / "outside" / "keep"), "k") << "a link is removed, never followed";
}

TEST_F(RegistrationFiles, AReplacedSubdirectoryIsNeverRemoved) {
  temp.write("work/sub/file", "f");
  UniqueFd work(::open((base / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Once "sub" is emptied its held handle is examined: just before that, another actor swaps in a
  // different directory under the same name.
  ops.before(FileOp::fstat, 1, [&] {
    // The held handle still refers to the directory now called "moved", while the name "sub" leads
    // to a new one. Comparing the two identities reveals the swap; removal by name alone would
    // delete the newcomer.
    fs::rename(base / "work" / "sub", base / "moved");
    fs::create_directory(base / "work" / "sub");
  });
  auto removed = remove_directory_contents_at(ops, work.get(), base / "work");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(),
            error_at("registration_cleanup_conflict", "登録用作業サブディレクトリが差し替えられたため削除しません。",
                     base / "work" / "sub"));
  // Both directories must survive: the one that took the name, and the one that was moved away.
  EXPECT_TRUE(fs::is_directory(base / "work" / "sub"));
  EXPECT_TRUE(fs::is_directory(base / "moved"));
}

TEST_F(RegistrationFiles, ContentsRemovalReportsItsStep) {
  temp.write("work/file", "f");
  UniqueFd work(::open((base / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct Case {
    FileOp op;
    std::string message;
    fs::path path;
  };
  // Cases follow the order of the work: list the directory, examine an entry, unlink it, flush the
  // directory. Listing and flushing errors name the directory, the other two the entry.
  const Case cases[] = {
      {FileOp::list, "登録用作業ディレクトリの項目を読み取れません: " + os_text(EIO), base / "work"},
      {FileOp::fstatat, "登録用作業項目を確認できません: " + os_text(EIO), base / "work" / "file"},
      {FileOp::unlinkat, "登録用作業ファイルを削除できません: " + os_text(EIO), base / "work" / "file"},
      {FileOp::fsync, "登録用作業ディレクトリの内容削除後に同期できません: " + os_text(EIO), base / "work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Written again each round so that every case has an entry to work on, whatever the one before
    // removed.
    temp.write("work/file", "f");
    FaultyFileOps faulty;
    faulty.fail(c.op, 1, EIO);
    // The same directory handle serves all four rounds, so each listing has to start from the
    // beginning; one that went on from an earlier position could miss "file" and never reach the
    // failing call.
    auto removed = remove_directory_contents_at(faulty, work.get(), base / "work");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), error_at("registration_cleanup_failed", c.message, c.path));
  }
}

}  // namespace
}  // namespace library
