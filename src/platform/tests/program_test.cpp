/*
 * Checks how a tool's name is turned into the path of a file to start, from known install
 * locations and from PATH. The candidate table and the choice of the first usable file are tested
 * with values passed in, so they need no prepared environment; the command_for tests set
 * BUN_INSTALL and PATH for their own duration and let the lookup read them. Short scripts in a
 * temporary directory stand in for real tools. Nothing is launched: the tests compare paths,
 * launch settings and errno values.
 */
#include "platform/program.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/tests/scoped_env.h"
#include "platform/tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::command_for;
using platform::first_runnable;
using platform::program_candidates;
using platform::testing::ScopedEnv;
using TempDir = platform::testing::TemporaryDirectory;

// An executable-or-not file at `relative` inside the directory; its absolute path.
std::string make_file(const TempDir& dir, const std::string& relative, fs::perms permissions) {
  const fs::path at = dir.path() / relative;
  fs::create_directories(at.parent_path());
  // The unnamed stream closes at the end of this statement, so the file exists and is written
  // before its mode is replaced below.
  std::ofstream(at) << "#!/bin/sh\n";
  fs::permissions(at, permissions);
  return at.string();
}

constexpr auto runnable = fs::perms::owner_all;
// Mode 0600 has no execute bit for anyone, so even root may not execute such a file; owner_all is
// 0700.
constexpr auto not_runnable = fs::perms::owner_read | fs::perms::owner_write;

TEST(ProgramLookup, CandidatesFollowTheFixedTable) {
  using Candidates = std::vector<std::string>;
  const Candidates homebrew_then_local_bun = {"/opt/homebrew/bin/bun", "/usr/local/bin/bun"};
  EXPECT_EQ(program_candidates("bun", std::nullopt), homebrew_then_local_bun);
  EXPECT_EQ(program_candidates("bun", "/home/u/.bun"),
            (Candidates{"/home/u/.bun/bin/bun", "/opt/homebrew/bin/bun", "/usr/local/bin/bun"}));
  // A trailing slash must not produce "/home/u/.bun//bin/bun": the result equals the one without
  // it.
  EXPECT_EQ(program_candidates("bun", "/home/u/.bun/"),
            (Candidates{"/home/u/.bun/bin/bun", "/opt/homebrew/bin/bun", "/usr/local/bin/bun"}));
  // A relative or empty BUN_INSTALL would name a file relative to wherever the program runs.
  EXPECT_EQ(program_candidates("bun", ""), homebrew_then_local_bun);
  EXPECT_EQ(program_candidates("bun", ".bun"), homebrew_then_local_bun);
  // BUN_INSTALL counts for bun alone; ffmpeg gets the same two places whether or not it is set.
  EXPECT_EQ(program_candidates("ffmpeg", "/home/u/.bun"),
            (Candidates{"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"}));
  EXPECT_EQ(program_candidates("ffprobe", std::nullopt),
            (Candidates{"/opt/homebrew/bin/ffprobe", "/usr/local/bin/ffprobe"}));
  // A name outside the table, or one in another letter case, gets an empty list rather than a
  // guessed path.
  EXPECT_EQ(program_candidates("node", std::nullopt), Candidates{});
  EXPECT_EQ(program_candidates("FFMPEG", std::nullopt), Candidates{});
}

TEST(ProgramLookup, TheFirstRegularFileWeMayRunWins) {
  TempDir dir;
  fs::create_directories(dir.path() / "a-directory");
  const std::string plain = make_file(dir, "plain", not_runnable);
  const std::string target = make_file(dir, "target", runnable);
  const std::string second = make_file(dir, "second", runnable);
  fs::create_symlink(target, dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  const std::string link = (dir.path() / "link").string();

  // The first four fail for different reasons: no such file, a directory, no execute bit, a link
  // to nothing. The fifth is a link to a runnable file and wins over `second`; the answer is the
  // link's own path, not its target's.
  EXPECT_EQ(platform::first_runnable({(dir.path() / "missing").string(), (dir.path() / "a-directory").string(), plain,
                                      (dir.path() / "dangling").string(), link, second}),
            link);
  EXPECT_EQ(platform::first_runnable({plain, second}), second);
  EXPECT_EQ(platform::first_runnable({plain}), std::nullopt);
  EXPECT_EQ(platform::first_runnable({}), std::nullopt);
}

TEST(ProgramLookup, BunInstallComesFirstAndTheBareNameSearchesOnlyAbsolutePathEntries) {
  TempDir dir;
  const std::string bun = make_file(dir, "bun-home/bin/bun", runnable);
  make_file(dir, "relative/tolmira-lookup-tool", runnable);
  make_file(dir, "blocked/tolmira-lookup-tool", not_runnable);
  const std::string tool = make_file(dir, "tools/tolmira-lookup-tool", runnable);
  // ScopedEnv passes the value to setenv, which copies it, so a pointer into this temporary path
  // need only last for the constructor call.
  const ScopedEnv bun_install("BUN_INSTALL", (dir.path() / "bun-home").c_str());
  // Read from the left: "relative" is skipped although it holds a runnable tool, "blocked" holds
  // one without an execute bit, and "tools" gives the match.
  const std::string search_path = "relative:" + (dir.path() / "blocked").string() + ":" +
                                  (dir.path() / "tools").string() + ":/usr/bin:/bin";
  const ScopedEnv path("PATH", search_path.c_str());
  const ScopedEnv marker("TOLMIRA_LOOKUP_MARKER", "kept");
  // A relative PATH entry would resolve here, where a tool of that name waits.
  const fs::path before = fs::current_path();
  // `back` restores the directory even when an ASSERT returns early. Declared after `dir`, it is
  // destroyed first, so the process has left the folder before that is removed.
  fs::current_path(dir.path());
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{before};

  auto launch = platform::command_for("bun");
  ASSERT_TRUE(launch.has_value()) << launch.error();
  EXPECT_EQ(launch->program, bun);
  EXPECT_TRUE(launch->arguments.empty());
  EXPECT_TRUE(launch->working_directory.empty());
  EXPECT_FALSE(launch->input.has_value());
  // The child inherits this process's environment whole.
  EXPECT_NE(std::ranges::find(launch->environment, "TOLMIRA_LOOKUP_MARKER=kept"), launch->environment.end());

  auto found = platform::command_for("tolmira-lookup-tool");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->program, tool);
}

TEST(ProgramLookup, ANameFoundNowhereCannotBeStarted) {
  TempDir dir;
  make_file(dir, "blocked/tolmira-lookup-tool", not_runnable);
  {
    const ScopedEnv path("PATH", (dir.path() / "blocked").c_str());
    auto blocked = platform::command_for("tolmira-lookup-tool");
    ASSERT_FALSE(blocked.has_value());
    // EACCES tells that the name was found but may not be run; ENOENT below, with the same PATH,
    // that there was no such file.
    EXPECT_EQ(blocked.error(), EACCES);
    auto missing = platform::command_for("tolmira-lookup-missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), ENOENT);
  }
  // The inner ScopedEnv has already put the old PATH back, so this one saves and later restores
  // the real value.
  const ScopedEnv no_path("PATH", nullptr);
  auto unset = platform::command_for("tolmira-lookup-tool");
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error(), ENOENT);
}

}  // namespace
