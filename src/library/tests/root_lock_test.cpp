#include "library/root_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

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
  struct stat status {};
  ASSERT_EQ(::lstat(first->path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST(RootLock, ALockFileLeftBeforeIsReused) {
  FixtureLibrary lib;
  { ASSERT_TRUE(lock_registration_root(lib.root(), false)); }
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
    EXPECT_EQ(failed.error(), domain::LibraryError("registration_lock_failed",
                                                   "登録ロックを取得できません: No locks available (os error 37)",
                                                   file.native()));
  }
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

}  // namespace
}  // namespace library
