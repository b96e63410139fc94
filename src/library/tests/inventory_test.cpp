/*
 * Checks which files inventory_filesystem collects below `public` and which findings it adds to
 * the caller's list. Each test builds a FixtureLibrary on disk, changes files or links below its
 * root, runs the walk and compares the returned lists and the issues. A problem comes back as a
 * finding beside whatever could still be listed, and one test uses FaultyFileOps to make a chosen
 * operation fail.
 */
#include "library/inventory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "library/tests/fixture_library.h"
#include "platform/file_ops_twin.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureLibrary;

// Works on the spelling of the paths alone, without resolving links, and keeps their order, so
// comparing the result checks the sorting as well.
std::vector<std::string> relative(const FixtureLibrary& lib, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.lexically_relative(lib.path("public")).native());
  return out;
}

TEST(Inventory, RuntimeFilesAndSidecarsSortedByPath) {
  FixtureLibrary lib;
  // Near misses sit beside plain cases. The sidecar suffix is matched with its case, so
  // a.png.Asset.json is a runtime file, while Logo.PNG shows that media extensions ignore case.
  // catalog.json is left out directly below `public` but listed in images. The name .png has no
  // extension for std::filesystem, because its only dot comes first.
  for (std::string_view file : {"public/catalog.json", "public/videos/b.mp4", "public/images/Logo.PNG",
                                "public/images/catalog.json", "public/images/notes.txt", "public/images/.png",
                                "public/images/a.png.asset.json", "public/images/a.png.Asset.json",
                                "public/vfx/sparkles/collection.asset.json", "public/vfx/sparkles/001.png",
                                "public/a.asset.json", "public/top.png", "public/fonts/f.woff2"}) {
    lib.write(file, "x");
  }
  std::vector<domain::ValidationIssue> issues;
  const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues);
  EXPECT_TRUE(issues.empty());
  // Paths compare by character code, so the capital in Logo.PNG puts it before a.png.Asset.json.
  EXPECT_EQ(relative(lib, inventory.runtime_files),
            (std::vector<std::string>{"fonts/f.woff2", "images/Logo.PNG", "images/a.png.Asset.json",
                                      "images/catalog.json", "top.png", "vfx/sparkles/001.png", "videos/b.mp4"}));
  EXPECT_EQ(relative(lib, inventory.sidecar_files),
            (std::vector<std::string>{"a.asset.json", "images/a.png.asset.json",
                                      "vfx/sparkles/collection.asset.json"}));
}

TEST(Inventory, LinksInsideAreWalkedOnceAndLinksOutsideAreReported) {
  FixtureLibrary lib;
  lib.write("public/images/a.png", "x");
  lib.write("outside/secret.png", "x");
  lib.link("public/images/one", lib.path("public/vfx"));
  lib.link("public/images/two", lib.path("public/vfx"));
  lib.write("public/vfx/b.png", "x");
  lib.link("public/images/loop", lib.path("public"));
  lib.link("public/images/away", lib.path("outside"));
  lib.link("public/images/dangling.png", lib.path("nowhere.png"));
  std::vector<domain::ValidationIssue> issues;
  const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "unsafe_runtime_directory");
  EXPECT_EQ(issues[0].message, "素材ディレクトリが public の外を参照しています。");
  // The finding names the directory the link leads to, not the link images/away. The dangling link
  // gives neither a finding nor an entry.
  EXPECT_EQ(issues[0].path, lib.text("outside"));
  EXPECT_FALSE(issues[0].asset_id || issues[0].field);
  // public/vfx is reached three ways (directly, through one, through two) and listed once.
  ASSERT_EQ(inventory.runtime_files.size(), 2u);
  EXPECT_EQ(inventory.runtime_files[0], lib.path("public/images/a.png"));
  // Only the name is checked, since the path depends on which of the three ways the walk takes
  // first.
  EXPECT_EQ(inventory.runtime_files[1].filename(), "b.png");
}

TEST(Inventory, AnUnlistableDirectoryLosesOnlyItsOwnFiles) {
  FixtureLibrary lib;
  lib.write("public/top.png", "x");
  lib.write("public/images/a.png", "x");
  // The first directory opened and listed is public itself, the second its only subdirectory.
  for (const auto& [op, errno_value, message] :
       {std::tuple{platform::FileOp::open, EACCES, "素材ディレクトリを読み込めません: Permission denied (os error 13)"},
        std::tuple{platform::FileOp::list, EIO, "素材ディレクトリの項目を読み込めません: Input/output error (os error 5)"}}) {
    SCOPED_TRACE(message);
    // A new object for each pass, so the count of operations starts again and the second one is
    // public/images both times.
    platform::FaultyFileOps ops;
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

// An absent directory is no finding here; load_library is what refuses such a root, with
// invalid_root.
TEST(Inventory, AMissingPublicIsEmpty) {
  FixtureLibrary lib;
  lib.remove("public");
  std::vector<domain::ValidationIssue> issues;
  const FilesystemInventory inventory = inventory_filesystem(lib.path("public"), issues);
  EXPECT_TRUE(issues.empty());
  EXPECT_TRUE(inventory.runtime_files.empty() && inventory.sidecar_files.empty());
}

}  // namespace
}  // namespace library
