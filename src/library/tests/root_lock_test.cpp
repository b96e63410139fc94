#include "library/root_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "library/root.h"
#include "library/tests/fixture_library.h"
#include "platform/file_ops_twin.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FixtureLibrary;

// Sets an environment variable for one test (nullptr unsets it) and puts the old value back.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~Environment() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// Whether a lock of `mode` on the root directory is granted at once to an open file of its own,
// as it would be to any other process, whatever its environment.
bool probe_root(const fs::path& root, int mode) {
  platform::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(fd);
  if (::flock(fd.get(), mode | LOCK_NB) == 0) return true;
  EXPECT_EQ(errno, EWOULDBLOCK);
  return false;
}

TEST(RootLock, TheLockDirectory) {
  Environment tmpdir("TMPDIR", "/var/tmp/x");
  Environment runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(lock_directory(), "/var/tmp/x");
  {
    Environment empty("TMPDIR", "");
    EXPECT_EQ(lock_directory(), "/run/user/1000");
    Environment none("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(lock_directory(), "/tmp");
  }
  EXPECT_EQ(lock_file_path("/r/lib"),
            "/var/tmp/x/velmora-asset-manager-4d435a901cbec2805c08de9cecc55bb3bc1f27265bb2f39c9b3f2668b2470755.lock");
}

TEST(RootLock, OneFileForTheCanonicalRootHoweverItIsReached) {
  FixtureLibrary lib;
  // A link in an earlier component: the root's own parent, reached from inside the root.
  lib.link("up", lib.root().parent_path());
  auto through_alias = canonicalize_root((lib.path("up") / lib.root().filename()).native());
  ASSERT_TRUE(through_alias) << through_alias.error().message;
  EXPECT_EQ(*through_alias, lib.root());
  auto first = lock_registration_root(lib.root(), false);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(lock_file_path(*through_alias), first->path());
  struct stat status{};
  ASSERT_EQ(::lstat(first->path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST(RootLock, ALockFileLeftBeforeIsReused) {
  FixtureLibrary lib;
  {
    ASSERT_TRUE(lock_registration_root(lib.root(), false));
  }
  auto again = lock_registration_root(lib.root(), true);
  ASSERT_TRUE(again) << again.error().message;
}

TEST(RootLock, ANameThatIsNoRegularFileIsRefused) {
  for (std::string_view kind : {"link", "directory", "fifo"}) {
    SCOPED_TRACE(kind);
    FixtureLibrary lib;
    const fs::path file = lock_file_path(lib.root());
    if (kind == "link") {
      lib.write("target.lock", "");
      fs::create_symlink(lib.path("target.lock"), file);
    } else if (kind == "directory") {
      fs::create_directory(file);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    auto lock = lock_registration_root(lib.root(), false);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), domain::LibraryError("registration_lock_failed",
                                                 "登録ロックが安全な通常ファイルではありません。", file.native()));
    fs::remove(file);
  }
}

TEST(RootLock, FailuresOfTheCalls) {
  FixtureLibrary lib;
  const fs::path file = lock_file_path(lib.root());
  {
    platform::FaultyFileOps ops;
    ops.fail(platform::FileOp::openat, 1, EACCES);
    EXPECT_EQ(lock_registration_root(lib.root(), false, ops).error().message,
              "登録ロックを作成できません: Permission denied (os error 13)");
  }
  ASSERT_TRUE(lock_registration_root(lib.root(), false));  // the file exists from here on
  {
    platform::FaultyFileOps ops;
    ops.fail(platform::FileOp::fstatat, 1, EIO);
    EXPECT_EQ(lock_registration_root(lib.root(), false, ops).error().message,
              "登録ロックを確認できません: Input/output error (os error 5)");
  }
  {
    platform::FaultyFileOps ops;
    ops.fail(platform::FileOp::openat, 2, EACCES);
    EXPECT_EQ(lock_registration_root(lib.root(), false, ops).error().message,
              "登録ロックを開けません: Permission denied (os error 13)");
  }
  {
    platform::FaultyFileOps ops;
    ops.fail(platform::FileOp::flock, 1, ENOLCK);
    auto failed = lock_registration_root(lib.root(), true, ops);
    EXPECT_EQ(failed.error(),
              domain::LibraryError("registration_lock_failed",
                                   "登録ロックを取得できません: No locks available (os error 37)", file.native()));
    // The root is not even opened once the lock file's lock failed.
    EXPECT_EQ(ops.count(platform::FileOp::open), 1);
  }
  // The root directory's own lock, taken after the lock file's (the first open is the lock
  // file's directory).
  {
    platform::FaultyFileOps ops;
    ops.fail(platform::FileOp::open, 2, EACCES);
    EXPECT_EQ(lock_registration_root(lib.root(), false, ops).error(),
              domain::LibraryError("registration_lock_failed",
                                   "ライブラリルートの登録ロックを開けません: Permission denied (os error 13)",
                                   lib.root().native()));
  }
  {
    platform::FaultyFileOps ops;
    ops.fail(platform::FileOp::flock, 2, ENOLCK);
    EXPECT_EQ(lock_registration_root(lib.root(), false, ops).error(),
              domain::LibraryError("registration_lock_failed",
                                   "ライブラリルートの登録ロックを取得できません: No locks available (os error 37)",
                                   lib.root().native()));
  }
  // Nothing is left held after a failure: the root and the lock file can be locked at once.
  ASSERT_TRUE(probe_root(lib.root(), LOCK_EX));
  platform::UniqueFd lock_file(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(lock_file);
  EXPECT_EQ(::flock(lock_file.get(), LOCK_EX | LOCK_NB), 0);
}

// Each call opens the file anew, so two locks of one process exclude each other as two
// processes' do; shared locks exclude only exclusive ones.
TEST(RootLock, CallsOfOneProcessExcludeEachOther) {
  FixtureLibrary lib;
  const auto waits_for = [&](bool held_shared, bool wanted_shared) {
    std::optional<RootLock> held;
    held.emplace(lock_registration_root(lib.root(), held_shared).value());
    std::atomic<bool> granted{false};
    std::thread other([&] {
      auto lock = lock_registration_root(lib.root(), wanted_shared);
      granted = lock.has_value();
    });
    std::this_thread::sleep_for(300ms);
    const bool waited = !granted;
    held.reset();
    other.join();
    EXPECT_TRUE(granted);
    return waited;
  };
  EXPECT_TRUE(waits_for(false, false));
  EXPECT_TRUE(waits_for(false, true));
  EXPECT_TRUE(waits_for(true, false));
  EXPECT_FALSE(waits_for(true, true));
}

// The lock file's place follows the environment, so the root directory carries the lock too, in
// the same mode: a process whose TMPDIR differs finds it. It is taken once the lock file's lock is
// granted, so a wait for the lock file holds nothing of ours.
TEST(RootLock, TheRootDirectoryItselfIsLockedInTheSameModeAfterTheLockFile) {
  FixtureLibrary lib;
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    platform::FaultyFileOps ops;
    std::optional<RootLock> held;
    held.emplace(lock_registration_root(lib.root(), shared, ops).value());
    EXPECT_TRUE(held->holds_lock_file());
    EXPECT_FALSE(probe_root(lib.root(), LOCK_EX));
    EXPECT_EQ(probe_root(lib.root(), LOCK_SH), shared);
    {
      // Elsewhere the lock file is another one, and still the root is not free.
      Environment elsewhere("TMPDIR", lib.path("public").c_str());
      EXPECT_NE(lock_file_path(lib.root()), held->path());
      EXPECT_FALSE(probe_root(lib.root(), LOCK_EX));
    }
    const std::vector<std::string> lines = ops.call_lines();
    const auto at = [&](const std::string& line) { return std::ranges::find(lines, line) - lines.begin(); };
    const std::string lock_name = held->path().filename().native();
    EXPECT_LT(at("openat " + lock_name), at("flock " + lib.root().native())) << ::testing::PrintToString(lines);
    EXPECT_LT(at("flock " + lib.root().native()), std::ssize(lines));
    held.reset();
    EXPECT_TRUE(probe_root(lib.root(), LOCK_EX));
  }
}

// In a shared temporary directory another user can take the lock file's name first. Whatever
// they put there is not our lock: it is neither opened nor waited on, refused nor changed, and the
// root directory's lock alone protects the operation.
TEST(RootLock, AnotherUsersEntryAtTheNameIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  constexpr uid_t stranger = 65534;
  for (std::string_view kind : {"file 0600", "file 0644", "file 0666 locked", "directory", "link", "fifo"}) {
    SCOPED_TRACE(kind);
    FixtureLibrary lib;
    const fs::path file = lock_file_path(lib.root());
    platform::UniqueFd stranger_lock;
    if (kind.starts_with("file")) {
      const mode_t mode = kind == "file 0600" ? 0600 : kind == "file 0644" ? 0644 : 0666;
      platform::UniqueFd made(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      ASSERT_TRUE(made);
      ASSERT_EQ(::fchmod(made.get(), mode), 0);
      // Their own lock on it, held by another open file (of this process: a flock does not care).
      if (kind.ends_with("locked")) {
        ASSERT_EQ(::flock(made.get(), LOCK_EX), 0);
        stranger_lock = std::move(made);
      }
    } else if (kind == "directory") {
      fs::create_directory(file);
    } else if (kind == "link") {
      fs::create_symlink(lib.path("public"), file);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    }
    ASSERT_EQ(::lchown(file.c_str(), stranger, stranger), 0);
    struct stat before{};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    for (const bool shared : {false, true}) {
      platform::FaultyFileOps ops;
      // Should the lock file be waited on after all, the stranger lets go rather than hang the test.
      ops.before(platform::FileOp::flock, 1, [&] { stranger_lock.reset(); });
      auto lock = lock_registration_root(lib.root(), shared, ops);
      ASSERT_TRUE(lock) << lock.error().message;
      EXPECT_FALSE(lock->holds_lock_file());
      EXPECT_EQ(lock->path(), file);
      EXPECT_FALSE(probe_root(lib.root(), LOCK_EX));
      for (const std::string& line : ops.call_lines()) {
        EXPECT_FALSE(line.starts_with("flock ") && line.find(file.filename().native()) != std::string::npos) << line;
        // The exclusive create that finds the name taken is the only open of it.
        if (line.starts_with("openat " + file.filename().native())) {
          EXPECT_TRUE(line.ends_with(" !17")) << line;
        }
      }
    }
    struct stat after{};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, stranger);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    fs::remove(file);
  }
}

}  // namespace
}  // namespace library
