/*
 * Builds small libraries on disk, runs `inventory_filesystem` or `list_collection_files` over them
 * and compares the paths and findings that come back. Trees on the real file system cover sorting,
 * sidecar names, links and a missing `public`. Where a failure or a change at one exact moment is
 * needed, a `FaultyFileOps` is passed in, which acts on the nth call of one kind of operation.
 * Those numbers follow the order in which the walk opens, lists and looks at directories, so a
 * change to that order in `Walk` has to be carried over here.
 */
#include "library/validation/inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "library/root.h"
#include "library/tests/fixture_library.h"
#include "platform/file_ops_twin.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureLibrary;

// Strips the fixture's own root so that results compare with short literals; the order is kept,
// since the order is part of what is checked.
std::vector<std::string> relative(const FixtureLibrary& lib, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.lexically_relative(lib.path("public")).native());
  return out;
}

TEST(Inventory, RuntimeFilesAndSidecarsSortedByPath) {
  FixtureLibrary lib;
  // The names sit on the borders of the rules: `catalog.json` is skipped directly in `public` but
  // is a runtime file under `images`, and ".Asset.json" is no sidecar because the suffix is
  // compared exactly, which leaves an ordinary ".json" file. ".png" is a name without an
  // extension, so it is not media.
  for (std::string_view file :
       {"public/catalog.json", "public/videos/b.mp4", "public/images/Logo.PNG", "public/images/catalog.json",
        "public/images/notes.txt", "public/images/.png", "public/images/a.png.asset.json",
        "public/images/a.png.Asset.json", "public/vfx/sparkles/collection.asset.json", "public/vfx/sparkles/001.png",
        "public/a.asset.json", "public/top.png", "public/fonts/f.woff2"}) {
    lib.write(file, "x");
  }
  std::vector<domain::ValidationIssue> issues;
  const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues);
  EXPECT_TRUE(issues.empty());
  // Byte-wise order puts "Logo.PNG" before "a.png.Asset.json", as capitals come before small
  // letters.
  EXPECT_EQ(relative(lib, inventory.runtime_files),
            (std::vector<std::string>{"fonts/f.woff2", "images/Logo.PNG", "images/a.png.Asset.json",
                                      "images/catalog.json", "top.png", "vfx/sparkles/001.png", "videos/b.mp4"}));
  EXPECT_EQ(relative(lib, inventory.sidecar_files), (std::vector<std::string>{"a.asset.json", "images/a.png.asset.json",
                                                                              "vfx/sparkles/collection.asset.json"}));
}

TEST(Inventory, LinksInsideAreWalkedOnceAndLinksOutsideAreReported) {
  FixtureLibrary lib;
  lib.write("public/images/a.png", "x");
  lib.write("outside/secret.png", "x");
  lib.link("public/images/one", lib.path("public/vfx"));
  lib.link("public/images/two", lib.path("public/vfx"));
  lib.write("public/vfx/b.png", "x");
  // Leads back to the start of the walk. `public` is already among the visited identities, so
  // following the link ends at once.
  lib.link("public/images/loop", lib.path("public"));
  lib.link("public/images/away", lib.path("outside"));
  // Looking through this link gives ENOENT, which `classify` takes as nothing there: neither a
  // runtime file nor a finding.
  lib.link("public/images/dangling.png", lib.path("nowhere.png"));
  std::vector<domain::ValidationIssue> issues;
  const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "unsafe_runtime_directory");
  EXPECT_EQ(issues[0].message, "素材ディレクトリが public の外を参照しています。");
  // The finding names the canonical target, not the link `public/images/away` that led to it.
  EXPECT_EQ(issues[0].path, lib.text("outside"));
  EXPECT_FALSE(issues[0].asset_id || issues[0].field);
  // public/vfx is reached three ways (directly, through one, through two) and listed once.
  ASSERT_EQ(inventory.runtime_files.size(), 2u);
  EXPECT_EQ(inventory.runtime_files[0], lib.path("public/images/a.png"));
  // Only the name is compared: whether `b.png` is reached through `one`, `two` or `public/vfx`
  // itself depends on the order in which the directory lists its entries.
  EXPECT_EQ(inventory.runtime_files[1].filename(), "b.png");
}

TEST(Inventory, AnUnlistableDirectoryLosesOnlyItsOwnFiles) {
  FixtureLibrary lib;
  lib.write("public/top.png", "x");
  lib.write("public/images/a.png", "x");
  // The first directory opened and listed is public itself, the second its only subdirectory.
  for (const auto& [op, errno_value, message] :
       {std::tuple{platform::FileOp::open, EACCES, "素材ディレクトリを読み込めません: Permission denied (os error 13)"},
        std::tuple{platform::FileOp::list, EIO,
                   "素材ディレクトリの項目を読み込めません: Input/output error (os error 5)"}}) {
    SCOPED_TRACE(message);
    platform::FaultyFileOps ops;
    // A fault at the second call lets `public` succeed and hits `images`, so `top.png` must
    // survive while `a.png` is lost.
    ops.fail(op, 2, errno_value);
    std::vector<domain::ValidationIssue> issues;
    const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues, ops);
    EXPECT_EQ(inventory.runtime_files, std::vector<fs::path>{lib.path("public/top.png")});
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, "runtime_inventory_unreadable");
    EXPECT_EQ(issues[0].message, message);
    EXPECT_EQ(issues[0].path, lib.text("public/images"));
  }
}

TEST(Inventory, AnEntryThatCannotBeLookedAtIsAFindingAndTheOthersAreStillListed) {
  FixtureLibrary lib;
  lib.write("public/top.png", "x");
  lib.write("public/images/a.png", "x");
  lib.link("public/link.png", lib.path("public/top.png"));
  // The listed directory (images) and the link are looked at; a plain file needs no look.
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    platform::FaultyFileOps ops;
    // Which of the two entries comes first is up to the file system. The assertions therefore hold
    // for either: one finding at `public`, the directory being listed, and `top.png` still
    // present.
    ops.fail(platform::FileOp::fstatat, nth, EIO);
    std::vector<domain::ValidationIssue> issues;
    const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues, ops);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, "runtime_inventory_unreadable");
    EXPECT_EQ(issues[0].message, "素材ディレクトリの項目を読み込めません: Input/output error (os error 5)");
    EXPECT_EQ(issues[0].path, lib.text("public"));
    EXPECT_FALSE(inventory.runtime_files.empty());
    EXPECT_TRUE(std::ranges::find(inventory.runtime_files, lib.path("public/top.png")) !=
                inventory.runtime_files.end());
  }
}

TEST(Inventory, ADirectoryMovedBetweenItsListingAndItsWalkIsCheckedByItsPath) {
  FixtureLibrary lib;
  lib.write("public/images/sub/a.png", "x");
  lib.write("outside/sub/secret.png", "x");
  platform::FaultyFileOps ops;
  // public, then images are opened and listed; before sub is opened, images becomes a link to a
  // directory outside that has a sub of its own.
  ops.before(platform::FileOp::open, 3, [&] {
    // The walk still holds the canonical path `public/images/sub` and the identity seen in the
    // listing. After the exchange that path opens `outside/sub`, whose identity differs, so
    // `walk_plain` resolves the path again and the check against `public` refuses it before
    // `secret.png` can be listed.
    fs::rename(lib.path("public/images"), lib.path("public/moved"));
    lib.link("public/images", lib.path("outside"));
  });
  std::vector<domain::ValidationIssue> issues;
  const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues, ops);
  EXPECT_TRUE(inventory.runtime_files.empty());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "unsafe_runtime_directory");
  EXPECT_EQ(issues[0].path, lib.text("outside/sub"));
}

TEST(CollectionFrames, AListingThatFailsGivesNoFramesRatherThanSome) {
  FixtureLibrary lib;
  lib.write("public/vfx/sparkles/001.png", "1");
  lib.write("public/vfx/sparkles/002.png", "2");
  lib.link("public/vfx/sparkles/003.png", lib.path("public/vfx/sparkles/001.png"));
  const fs::path directory = lib.path("public/vfx/sparkles");
  for (const auto& [op, call] :
       {std::pair{platform::FileOp::open, "open"}, std::pair{platform::FileOp::list, "readdir"},
        std::pair{platform::FileOp::fstatat, "fstatat"}}) {
    SCOPED_TRACE(call);
    platform::FaultyFileOps ops;
    // The first call of each kind already belongs to this directory. For `fstatat` it is the look
    // at the link `003.png`, by which time a plain frame may have been read; the result must still
    // be an error, not a partial list.
    ops.fail(op, 1, EIO);
    auto frames = list_collection_files(directory, ops);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error().code, EIO);
  }
  auto frames = list_collection_files(directory);
  ASSERT_TRUE(frames);
  // The linked frame counts as a frame under its own name, not under that of `001.png`.
  EXPECT_EQ(*frames, (std::vector<fs::path>{directory / "001.png", directory / "002.png", directory / "003.png"}));
}

TEST(Inventory, AMissingPublicIsEmpty) {
  FixtureLibrary lib;
  // `walk_resolved` returns without a finding when the directory cannot be looked at, so no issue
  // is expected here.
  lib.remove("public");
  std::vector<domain::ValidationIssue> issues;
  const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues);
  EXPECT_TRUE(issues.empty());
  EXPECT_TRUE(inventory.runtime_files.empty() && inventory.sidecar_files.empty());
}

}  // namespace
}  // namespace library
