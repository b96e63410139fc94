/*
 * Checks the wrapped file calls on real files, then the twin that records them and makes them
 * fail. The fixture holds one open directory, and most tests name entries relative to it,
 * comparing the returned call name and errno with what the disk shows. The twin's tests inject
 * errors, run actions before a chosen call and end a forked child at a chosen place. The twin does
 * real work for the calls it does not fail, so its effects can be checked on disk too.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_ops_twin.h"
#include "platform/tests/temp_dir.h"

namespace {

using namespace std::string_literals;
using platform::FaultyFileOps;
using platform::FileOp;
using platform::FileOps;
using platform::UniqueFd;

class FileOpsTest : public platform::testing::TempDir {
 protected:
  // The base class runs first because `dir_` must exist before it can be opened. A failed
  // assertion here keeps the test body from running without a directory.
  void SetUp() override {
    TempDir::SetUp();
    auto opened = ops().open(dir_.string(), platform::directory_flags);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    root_ = std::move(*opened);
  }
  static FileOps& ops() { return platform::system_file_ops(); }

  // Makes a new file with mode 0600 through `with` and writes `bytes` to it, so a twin passed in
  // records an openat and then a write. The name must be free, as the create is exclusive. The
  // caller owns the returned descriptor; one that drops it closes the file at once.
  UniqueFd create(FileOps& with, const std::string& name, const std::string& bytes) {
    auto fd = with.openat(root_.get(), name, platform::exclusive_create_flags, 0600);
    EXPECT_TRUE(fd.has_value()) << name;
    // EXPECT_TRUE notes the failure and goes on, so the empty result must not be dereferenced;
    // callers that need the file test the descriptor they get.
    if (!fd) return UniqueFd();
    EXPECT_TRUE(platform::write_all(with, fd->get(), bytes).has_value());
    return std::move(*fd);
  }

  // Held for the whole test; the relative calls resolve their names against it.
  UniqueFd root_;
};

TEST_F(FileOpsTest, NamesAreSingleEntriesOfTheHeldDirectory) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  put("sub/inner", "x");
  // The `s` suffix keeps the length, so "a\0b" reaches the call as three bytes; as a C string it
  // would end at the NUL and look like the plain name "a".
  for (const std::string& name : {""s, ".."s, "sub/inner"s, "/etc/passwd"s, "a\0b"s}) {
    auto opened = ops().openat(root_.get(), name, O_RDONLY);
    ASSERT_FALSE(opened.has_value()) << name;
    // EINVAL rather than ENOENT or EISDIR shows that the name itself was refused: "sub/inner"
    // exists and would otherwise open.
    EXPECT_EQ(opened.error(), (platform::SysError{"openat", EINVAL})) << name;
    EXPECT_EQ(ops().unlinkat(root_.get(), name, 0).error().code, EINVAL) << name;
    EXPECT_EQ(ops().mkdirat(root_.get(), name, 0700).error().code, EINVAL) << name;
    // The source "sub" is valid and present, so the refusal comes from the target name.
    EXPECT_EQ(ops().renameat(root_.get(), "sub", root_.get(), name).error().code, EINVAL) << name;
  }
  EXPECT_EQ(content("sub/inner"), "x");
  // "." names the held directory itself.
  auto self = ops().openat(root_.get(), ".", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(self.has_value());
  // Compares the identities of the two open descriptors, not their paths.
  EXPECT_EQ(platform::identity_of(*ops().fstat(self->get())), platform::identity_of(*ops().fstat(root_.get())));
}

TEST_F(FileOpsTest, CreatesExclusivelyAndNeverThroughALink) {
  UniqueFd first = create(ops(), "file", "old");
  ASSERT_TRUE(first);
  // The exclusive-create flags must leave the descriptor closed on exec.
  EXPECT_NE(::fcntl(first.get(), F_GETFD) & FD_CLOEXEC, 0);
  auto again = ops().openat(root_.get(), "file", platform::exclusive_create_flags, 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, EEXIST);
  // The refused create must not have truncated the file.
  EXPECT_EQ(content("file"), "old");

  ASSERT_EQ(::symlink(path("file").c_str(), path("link").c_str()), 0);
  // The link points to an existing file, so without O_NOFOLLOW this open would succeed; with it
  // the link gives ELOOP.
  EXPECT_EQ(ops().openat(root_.get(), "link", O_RDONLY | O_NOFOLLOW).error().code, ELOOP);
  // An exclusive create sees the link as an existing entry and stops with EEXIST, without looking
  // at where it leads.
  EXPECT_EQ(ops().openat(root_.get(), "link", platform::exclusive_create_flags, 0600).error().code, EEXIST);
  auto link = ops().fstatat(root_.get(), "link", AT_SYMLINK_NOFOLLOW);
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  // Even without O_CLOEXEC in the flags, the descriptor does not reach a child.
  auto plain = ops().openat(root_.get(), "file", O_RDONLY);
  ASSERT_TRUE(plain.has_value());
  EXPECT_NE(::fcntl(plain->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FileOpsTest, RenamesListsReadsAndRemoves) {
  // The returned descriptors are dropped, so both files are closed before the listing.
  create(ops(), "a", "alpha");
  create(ops(), "b", "beta");
  ASSERT_TRUE(ops().mkdirat(root_.get(), "d", 0700).has_value());

  auto listed = ops().list(root_.get());
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "d"}));

  // RENAME_NOREPLACE turns an existing target into EEXIST; the plain rename below replaces the
  // same target.
  EXPECT_EQ(ops().renameat2(root_.get(), "a", root_.get(), "b", RENAME_NOREPLACE).error().code, EEXIST);
  EXPECT_EQ(content("b"), "beta");
  ASSERT_TRUE(ops().renameat(root_.get(), "a", root_.get(), "b").has_value());
  EXPECT_EQ(content("b"), "alpha");

  auto fd = ops().openat(root_.get(), "b", O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(platform::read_to_end(ops(), fd->get()).value_or(""), "alpha");
  char two[2];
  // Reading at offset 3 of "alpha" gives "ha". The read above left the descriptor at its end, and
  // pread takes its own offset regardless.
  EXPECT_EQ(ops().pread(fd->get(), two, 3).value_or(0), 2u);
  EXPECT_EQ(std::string(two, 2), "ha");
  // From offset 1 four bytes of "alpha" remain, so read_full into 16 bytes meets the end and
  // reports 4, not an error.
  ASSERT_TRUE(ops().lseek(fd->get(), 1, SEEK_SET).has_value());
  char rest[16];
  EXPECT_EQ(platform::read_full(ops(), fd->get(), rest).value_or(0), 4u);

  // Removing a directory needs AT_REMOVEDIR; without it Linux answers EISDIR and the directory
  // stays for the next call.
  EXPECT_EQ(ops().unlinkat(root_.get(), "d", 0).error().code, EISDIR);
  ASSERT_TRUE(ops().unlinkat(root_.get(), "d", AT_REMOVEDIR).has_value());
  EXPECT_EQ(ops().unlinkat(root_.get(), "d", AT_REMOVEDIR).error().code, ENOENT);
  EXPECT_EQ(entries(), (std::vector<std::string>{"b"}));
}

TEST_F(FileOpsTest, LocksExcludeOtherOpenFilesOfTheSameProcess) {
  create(ops(), "lock", "");
  auto first = ops().openat(root_.get(), "lock", O_RDONLY);
  // flock belongs to the open file, not to the process, so a second openat is needed for a
  // conflict; a duplicate of the first descriptor would share its lock.
  auto second = ops().openat(root_.get(), "lock", O_RDONLY);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(ops().flock(first->get(), LOCK_EX).has_value());
  // LOCK_NB makes the conflict an error at once; a waiting call would hang the test, since this
  // same thread holds the first lock.
  EXPECT_EQ(ops().flock(second->get(), LOCK_EX | LOCK_NB).error().code, EWOULDBLOCK);
  ASSERT_TRUE(ops().flock(first->get(), LOCK_UN).has_value());
  EXPECT_TRUE(ops().flock(second->get(), LOCK_SH | LOCK_NB).has_value());
}

TEST_F(FileOpsTest, TwinFailsTheChosenCallOnlyAndRecordsEveryCall) {
  FaultyFileOps twin;
  twin.label(root_.get(), "root");
  // Calls are counted per operation over every descriptor: the file's fsync is the first, the
  // directory's is the second and fails, and the file's next one passes.
  twin.fail(FileOp::fsync, 2, EIO);
  UniqueFd file = create(twin, "data", "bytes");
  ASSERT_TRUE(file);
  EXPECT_TRUE(twin.fsync(file.get()).has_value());
  auto second = twin.fsync(root_.get());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), (platform::SysError{"fsync", EIO}));
  EXPECT_TRUE(twin.fsync(file.get()).has_value());
  // The injected failure counts as a call as well, giving 3.
  EXPECT_EQ(twin.count(FileOp::fsync), 3);
  EXPECT_FALSE(twin.unlinkat(root_.get(), "absent", 0).has_value());
  twin.point("done");
  EXPECT_TRUE(twin.close(std::move(file)).has_value());

  // The label gives the directory its name in the record, and the file goes by the name it was
  // opened with. A failed call ends in its errno, 5 for EIO and 2 for ENOENT; a point is recorded
  // in its place among the calls.
  EXPECT_EQ(twin.call_lines(), (std::vector<std::string>{
                                   "openat data",
                                   "write data",
                                   "fsync data",
                                   "fsync root !5",
                                   "fsync data",
                                   "unlinkat absent !2",
                                   "point done",
                                   "close data",
                               }));
  const auto calls = twin.calls();
  // Index 3 is the directory's fsync, failed by the twin; index 5 is the unlink of a name that
  // really is absent.
  EXPECT_TRUE(calls[3].injected);
  EXPECT_FALSE(calls[5].injected);  // a real failure, recorded as such
}

// Whole paths: a link is followed by stat and realpath and not by lstat; each fails as its own
// call, a NUL byte as EINVAL, and the twin can fail each of them.
TEST_F(FileOpsTest, PathCallsResolveLinksAndTheTwinFailsThem) {
  put("file", "bytes");
  ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
  auto followed = ops().stat_path(path("link"));
  ASSERT_TRUE(followed.has_value());
  EXPECT_TRUE(S_ISREG(followed->st_mode));
  auto itself = ops().lstat_path(path("link"));
  ASSERT_TRUE(itself.has_value());
  EXPECT_TRUE(S_ISLNK(itself->st_mode));
  auto resolved = ops().real_path(path("link"));
  // The temporary directory's own path may pass through a link, so the expected result is built on
  // its resolved form.
  auto canonical_dir = ops().real_path(dir_.string());
  ASSERT_TRUE(resolved.has_value() && canonical_dir.has_value());
  EXPECT_EQ(*resolved, *canonical_dir + "/file");

  EXPECT_EQ(ops().stat_path(path("absent")).error(), (platform::SysError{"stat", ENOENT}));
  EXPECT_EQ(ops().lstat_path(path("absent")).error(), (platform::SysError{"lstat", ENOENT}));
  EXPECT_EQ(ops().real_path(path("absent")).error(), (platform::SysError{"realpath", ENOENT}));
  // The part before the NUL names an existing file, so a call that stopped there would succeed on
  // the wrong path.
  const std::string with_nul = path("file") + std::string(1, '\0') + "x";
  EXPECT_EQ(ops().stat_path(with_nul).error(), (platform::SysError{"stat", EINVAL}));
  EXPECT_EQ(ops().lstat_path(with_nul).error(), (platform::SysError{"lstat", EINVAL}));
  EXPECT_EQ(ops().real_path(with_nul).error(), (platform::SysError{"realpath", EINVAL}));

  FaultyFileOps twin;
  twin.fail(FileOp::stat_path, 1, EIO);
  twin.fail(FileOp::lstat_path, 1, EACCES);
  twin.fail(FileOp::real_path, 2, ELOOP);
  EXPECT_EQ(twin.stat_path(path("file")).error(), (platform::SysError{"stat", EIO}));
  EXPECT_EQ(twin.lstat_path(path("file")).error(), (platform::SysError{"lstat", EACCES}));
  // The fault is set for the second call, so the first one resolves the path as usual.
  EXPECT_TRUE(twin.real_path(path("file")).has_value());
  EXPECT_EQ(twin.real_path(path("file")).error(), (platform::SysError{"realpath", ELOOP}));
  EXPECT_EQ(twin.count(FileOp::real_path), 2);
}

TEST_F(FileOpsTest, TwinRunsAnActionJustBeforeTheChosenCall) {
  FaultyFileOps twin;
  std::vector<std::string> seen;
  twin.before(FileOp::unlinkat, 2, [&] { seen.push_back("before the second unlinkat"); });
  EXPECT_FALSE(twin.unlinkat(root_.get(), "absent", 0).has_value());
  // The first unlinkat passes without running the action, which waits for the second.
  EXPECT_TRUE(seen.empty());
  // The action may change what the call then meets.
  twin.before(FileOp::fstatat, 1, [&] { ASSERT_TRUE(create(ops(), "planted", "x")); });
  // The file is absent until the action creates it, so finding it shows that the action ran before
  // the real call.
  EXPECT_TRUE(twin.fstatat(root_.get(), "planted", AT_SYMLINK_NOFOLLOW).has_value());
  EXPECT_FALSE(twin.unlinkat(root_.get(), "absent", 0).has_value());
  EXPECT_EQ(seen, std::vector<std::string>{"before the second unlinkat"});
  EXPECT_FALSE(twin.unlinkat(root_.get(), "absent", 0).has_value());
  EXPECT_EQ(seen.size(), 1u) << "an action runs once";
}

// Runs `body` in a child process and returns its exit status; the parent then sees the disk as
// the child left it.
template <class Body>
int in_child(Body body) {
  // The child works on a copy of the parent's memory, so what `body` changes there is lost to the
  // parent; its exit status and the files remain. A `body` that returns gives 0, a crash in the
  // twin gives its own status, and a child ended by a signal gives -1.
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileOpsTest, TwinEndsTheProcessAtANamedPointOrBeforeACall) {
  const int at_point = in_child([&] {
    FaultyFileOps twin;
    // The crash comes at the second passing of the point, so "one" and "two" are made and "three"
    // is not.
    twin.crash_at("between", 2);
    create(twin, "one", "1");
    twin.point("between");
    create(twin, "two", "2");
    twin.point("between");
    create(twin, "three", "3");
  });
  EXPECT_EQ(at_point, FaultyFileOps::crash_status);
  EXPECT_EQ(entries(), (std::vector<std::string>{"one", "two"}));

  const int before_call = in_child([&] {
    FaultyFileOps twin;
    twin.crash_before(FileOp::renameat, 1);
    // Uses the two files the first child left. Had the rename run, "one" would be gone and "two"
    // would hold "1"; the checks below find both unchanged.
    static_cast<void>(twin.renameat(root_.get(), "one", root_.get(), "two"));
  });
  EXPECT_EQ(before_call, FaultyFileOps::crash_status);
  EXPECT_EQ(content("one"), "1");
  EXPECT_EQ(content("two"), "2");
}

TEST_F(FileOpsTest, UnnamedFileIsInvisibleUntilLinkedAndNeverTakesAnExistingName) {
  auto fd = ops().open_unnamed(root_.get(), O_WRONLY, 0600);
  // Lack of support is a property of the test machine's file system, so the test is skipped; other
  // errors fail it at the next check.
  if (!fd && fd.error().code == EOPNOTSUPP)
    GTEST_SKIP() << "the temporary directory's file system has no unnamed files";
  ASSERT_TRUE(fd.has_value()) << fd.error().message();
  ASSERT_TRUE(platform::write_all(ops(), fd->get(), "whole").has_value());
  // The bytes are written, yet the directory shows no entry for them.
  EXPECT_TRUE(entries().empty());

  put("taken", "theirs");
  auto refused = ops().link_unnamed(fd->get(), root_.get(), "taken");
  ASSERT_FALSE(refused.has_value());
  // The error names linkat, the system call behind the wrapper. An existing name is refused rather
  // than replaced.
  EXPECT_EQ(refused.error(), (platform::SysError{"linkat", EEXIST}));
  // The new name must be a single entry too, so a path leading out of the held directory is
  // EINVAL.
  EXPECT_EQ(ops().link_unnamed(fd->get(), root_.get(), "../escape").error().code, EINVAL);

  // The two refusals did not use up the unnamed file: the same descriptor can still be linked,
  // with its content whole.
  ASSERT_TRUE(ops().link_unnamed(fd->get(), root_.get(), "named").has_value());
  EXPECT_EQ(entries(), (std::vector<std::string>{"named", "taken"}));
  EXPECT_EQ(content("named"), "whole");
  EXPECT_EQ(content("taken"), "theirs");
}

}  // namespace
