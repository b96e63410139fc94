#include "teacher_blueprints/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/tests/account_fixture.h"
#include "platform/file_ops_twin.h"

namespace {

using platform::FaultyFileOps;
using platform::FileOp;

class BlueprintStoreTest : public commands::testing::AccountRoot {
 protected:
  void SetUp() override {
    AccountRoot::SetUp();
    put("accounts/catalog.json",
        R"({"accounts":[{"slug":"norbia","displayName":"N","status":"active","icon":"N","enabledAssetTypes":[]}]})");
  }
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
  EXPECT_EQ(content("accounts/norbia/teacher-video-blueprints/default.json"), "old\n");
}

TEST_F(BlueprintStoreTest, ABlueprintDirectoryLinkedElsewhereIsNotWrittenThrough) {
  std::filesystem::create_directories(root_ / "elsewhere");
  std::filesystem::create_directories(root_ / "accounts/norbia");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "accounts/norbia/teacher-video-blueprints");
  auto saved = teacher_blueprints::save(root(), "norbia", blueprint());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "blueprint_unwritable");
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "elsewhere"));
}

TEST_F(BlueprintStoreTest, RelativePathsUseSlashesAndFallBackToTheWholePath) {
  EXPECT_EQ(teacher_blueprints::relative_path("/r", "/r/accounts/a/x.json"), "accounts/a/x.json");
  EXPECT_EQ(teacher_blueprints::relative_path("/r", "/elsewhere/x.json"), "/elsewhere/x.json");
}

}  // namespace
