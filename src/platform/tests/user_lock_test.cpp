/*
 * Checks that the user lock keeps another process out, where its file is put, and which
 * directories and files are refused. The tests work in a fresh temporary directory and point
 * XDG_RUNTIME_DIR or TMPDIR into it, so the locks they take land there. The refusal tests clear
 * the fallback or lock path between cases, because each case needs to create that same path anew.
 */
#include "platform/user_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/scoped_env.h"
#include "platform/tests/temp_dir.h"

namespace {

using platform::take_user_lock;
using platform::testing::ScopedEnv;

class UserLockTest : public platform::testing::TempDir {
 protected:
  static platform::FileOps& ops() { return platform::system_file_ops(); }
  // Uses lstat, so a link shows as a link and not as its target. The result holds the file type as
  // well as the permissions: callers mask it or use S_ISREG.
  mode_t mode_of(const std::string& name) const {
    struct stat info{};
    EXPECT_EQ(::lstat(path(name).c_str(), &info), 0) << name;
    return info.st_mode;
  }
  // Has to match the name take_user_lock builds for its fallback directory, which carries the
  // effective user id.
  const std::string fallback_ = "tolmira-studio-" + std::to_string(::geteuid());
};

TEST_F(UserLockTest, ExcludesAnotherProcessUntilReleased) {
  ASSERT_EQ(::mkdir(path("run").c_str(), 0700), 0);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", path("run").c_str());
  // The child writes a byte here once it holds the lock, so the parent cannot try for it first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // The child leaves by _exit on each path, so it never runs the fixture's teardown, which would
  // delete the directory under the parent. Codes 2 and 3 tell a failed lock from a failed write.
  if (child == 0) {
    auto held = take_user_lock(ops(), "sessions");
    if (!held) ::_exit(2);
    if (::write(ready[1], "x", 1) != 1) ::_exit(3);
    ::usleep(300'000);
    put("order", "child ");
    ::_exit(0);  // the kernel drops the lock with the process
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so if the child dies early this reads 0 bytes and
  // fails instead of waiting for ever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  {
    auto held = take_user_lock(ops(), "sessions");  // waits for the child
    ASSERT_TRUE(held.has_value()) << held.error().message();
    // The child wrote this after its pause and while still holding the lock, so finding it shows
    // that the parent waited.
    EXPECT_EQ(content("order"), "child ");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(S_ISREG(mode_of("run/tolmira-studio-sessions.lock")));
}

TEST_F(UserLockTest, WithoutAUsableRuntimeDirectoryAPrivateOneInTheTemporaryDirectory) {
  const ScopedEnv temporary("TMPDIR", dir_.c_str());
  ASSERT_EQ(::mkdir(path("open-run").c_str(), 0755), 0);
  // Unset, relative, or open to others: each falls back.
  const std::string open_run = path("open-run");
  // The cast gives the list a single element type; a bare nullptr would not deduce. The lock taken
  // in one round is gone before the next round asks for it.
  for (const char* runtime : {static_cast<const char*>(nullptr), "relative/run", open_run.c_str()}) {
    const ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    auto held = take_user_lock(ops(), "sessions");
    ASSERT_TRUE(held.has_value()) << (runtime ? runtime : "(unset)") << ": " << held.error().message();
    EXPECT_EQ(mode_of(fallback_) & 07777, 0700u);
    EXPECT_TRUE(S_ISREG(mode_of(fallback_ + "/tolmira-studio-sessions.lock")));
  }
  EXPECT_FALSE(std::filesystem::exists(path("open-run/tolmira-studio-sessions.lock")));
}

TEST_F(UserLockTest, RefusesAFallbackDirectoryOthersCouldHaveMadeOrChanged) {
  const ScopedEnv temporary("TMPDIR", dir_.c_str());
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  // Open to others.
  ASSERT_EQ(::mkdir(path(fallback_).c_str(), 0700), 0);
  // Set by chmod because the umask would cut bits from a mode given to mkdir.
  ASSERT_EQ(::chmod(path(fallback_).c_str(), 0777), 0);
  auto open = take_user_lock(ops(), "sessions");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error(), (platform::SysError{"fstat", EPERM}));
  // rmdir succeeds only on an empty directory, so this also shows that the refusal left no lock
  // file behind.
  ASSERT_EQ(::rmdir(path(fallback_).c_str()), 0);

  // A link to a directory elsewhere.
  ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path(fallback_).c_str()), 0);
  // The target is private and the user's own, so only the link itself can be the reason to refuse.
  EXPECT_FALSE(take_user_lock(ops(), "sessions").has_value());
  EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")));
  ASSERT_EQ(::unlink(path(fallback_).c_str()), 0);

  // Someone else's (only root can make one to try with).
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(path(fallback_).c_str(), 0700), 0);
    // The mode stays 0700, which leaves the owner as the only thing wrong.
    ASSERT_EQ(::chown(path(fallback_).c_str(), 65534, 65534), 0);
    auto foreign = take_user_lock(ops(), "sessions");
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error(), (platform::SysError{"fstat", EPERM}));
  }
}

TEST_F(UserLockTest, TheLockFileMustBeARegularFileOpenedWithoutFollowingLinks) {
  ASSERT_EQ(::mkdir(path("run").c_str(), 0700), 0);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", path("run").c_str());
  const std::string lock = "run/tolmira-studio-sessions.lock";

  put("target", "untouched");
  ASSERT_EQ(::symlink(path("target").c_str(), path(lock).c_str()), 0);
  auto linked = take_user_lock(ops(), "sessions");
  ASSERT_FALSE(linked.has_value());
  // ELOOP is what open reports for a link when told not to follow one.
  EXPECT_EQ(linked.error().code, ELOOP);
  EXPECT_EQ(content("target"), "untouched");
  ASSERT_EQ(::unlink(path(lock).c_str()), 0);

  // A FIFO would hang a plain open; here it is opened at once and refused.
  ASSERT_EQ(::mkfifo(path(lock).c_str(), 0600), 0);
  auto fifo = take_user_lock(ops(), "sessions");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), (platform::SysError{"fstat", EINVAL}));
}

}  // namespace
