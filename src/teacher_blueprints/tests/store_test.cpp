/*
 * Runs the blueprint store against real files under the fixture's root, mostly through save and
 * load, with directory listing and relative paths also called directly. The fixture registers one
 * account and builds a minimal document; the tests then put files, links or a failing flush in the
 * way. Failures are checked by error code, and where the system's reason matters, by the whole
 * message.
 */
#include "teacher_blueprints/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/tests/account_fixture.h"
#include "platform/file_ops_twin.h"

namespace {

using platform::FaultyFileOps;
using platform::FileOp;

class BlueprintStoreTest : public library::testing::AccountRoot {
 protected:
  // The base SetUp runs first, before anything is put under the root. The catalog must list
  // "norbia" because an account is accepted only if its slug has a catalog entry.
  void SetUp() override {
    AccountRoot::SetUp();
    put("accounts/catalog.json",
        R"({"accounts":[{"slug":"norbia","displayName":"N","status":"active","icon":"N","enabledAssetTypes":[]}]})");
  }
  // Holds just enough for the frame checks; `accountSlug` has to match the account given to save.
  // The id becomes the file name, so "default" is stored as default.json.
  static json::Value blueprint(const std::string& id = "default") {
    auto value = json::parse(R"({"schemaVersion":1,"accountSlug":"norbia","title":"t","durationMs":1000,)"
                             R"("timeline":[],"flow":{},"analysis":{}})")
                     .value();
    value["id"] = id;
    return value;
  }
  std::string root() const { return root_.string(); }
};

TEST_F(BlueprintStoreTest, AFailedFlushKeepsTheStoredBlueprint) {
  put("accounts/norbia/teacher-video-blueprints/default.json", "old\n");
  FaultyFileOps ops;
  ops.fail(FileOp::fsync, 1, EIO);
  auto saved = teacher_blueprints::save(root(), "norbia", blueprint(), ops);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "blueprint_unwritable");
  EXPECT_EQ(saved.error().message, "一時ファイルへ保存できません: Input/output error (os error 5)");
  // The old text is not valid JSON, yet save got as far as the flush, so unparsable content under
  // the same id does not block a save.
  EXPECT_EQ(content("accounts/norbia/teacher-video-blueprints/default.json"), "old\n");
}

TEST_F(BlueprintStoreTest, ABlueprintDirectoryLinkedElsewhereIsNotWrittenThrough) {
  std::filesystem::create_directories(root_ / "elsewhere");
  std::filesystem::create_directories(root_ / "accounts/norbia");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "accounts/norbia/teacher-video-blueprints");
  auto saved = teacher_blueprints::save(root(), "norbia", blueprint());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "blueprint_unwritable");
  // An empty target also rules out a leftover temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "elsewhere"));
}

// A ".json" entry that leads nowhere is skipped while listing: the account's one blueprint still
// loads and saves, where the entry used to count as a second blueprint.
TEST_F(BlueprintStoreTest, AnEntryThatCannotBeLookedAtIsSkipped) {
  const std::filesystem::path directory = root_ / "accounts/norbia/teacher-video-blueprints";
  ASSERT_TRUE(teacher_blueprints::save(root(), "norbia", blueprint()).has_value());
  // The two names sort before and after default.json, so a dangling link is met on both sides of
  // the real file.
  std::filesystem::create_symlink(root_ / "nowhere.json", directory / "a-gone.json");
  std::filesystem::create_symlink(root_ / "nowhere.json", directory / "z-gone.json");
  put("accounts/norbia/teacher-video-blueprints/notes.txt", "not a blueprint\n");

  auto files = teacher_blueprints::blueprint_files(directory);
  ASSERT_TRUE(files.has_value()) << files.error().message;
  EXPECT_EQ(*files, std::vector<std::filesystem::path>{directory / "default.json"});

  auto loaded = teacher_blueprints::load(root(), "norbia");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0]["sourcePath"], "accounts/norbia/teacher-video-blueprints/default.json");
  EXPECT_TRUE(teacher_blueprints::save(root(), "norbia", blueprint()).has_value());
  // A second real blueprint still counts.
  put("accounts/norbia/teacher-video-blueprints/other.json", "{}\n");
  // "{}" would fail the frame checks, but the limit error is the one reported.
  auto two = teacher_blueprints::load(root(), "norbia");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().code, "template_limit_exceeded");
}

TEST_F(BlueprintStoreTest, ADirectoryThatCannotBeListedFails) {
  // A regular file takes the directory's place, so opening it gives ENOTDIR, which is 20 on Linux.
  put("accounts/norbia/teacher-video-blueprints", "a file, not a directory\n");
  auto files = teacher_blueprints::blueprint_files(root_ / "accounts/norbia/teacher-video-blueprints");
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().code, "blueprint_unreadable");
  EXPECT_EQ(files.error().message, "設計ファイルの一覧を読めません: Not a directory (os error 20)");
}

TEST_F(BlueprintStoreTest, RelativePathsUseSlashesAndFallBackToTheWholePath) {
  EXPECT_EQ(teacher_blueprints::relative_path("/r", "/r/accounts/a/x.json"), "accounts/a/x.json");
  EXPECT_EQ(teacher_blueprints::relative_path("/r", "/elsewhere/x.json"), "/elsewhere/x.json");
}

}  // namespace
