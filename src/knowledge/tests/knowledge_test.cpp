/*
 * Runs save and configured_paths against a directory tree on disk, with FaultyFileOps standing in
 * where a system call has to fail. The save tests check two things together: the error the caller
 * sees, and what is left on disk afterwards.
 */
#include "knowledge/knowledge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/tests/account_fixture.h"
#include "platform/file_ops_twin.h"
#include "platform/sys_error.h"

namespace {

using platform::FaultyFileOps;
using platform::FileOp;

class KnowledgeTest : public library::testing::AccountRoot {
 protected:
  void SetUp() override {
    AccountRoot::SetUp();
    add_knowledge_account("brand.one");
  }
  // The smallest document that check_document accepts, so a failing save in these tests comes from
  // the file system and not from the document.
  static json::Value document() {
    return json::parse(R"({"schemaVersion":1,"account":"brand.one","brand":{},"currentChallenges":[],)"
                       R"("contentLearnings":[],"sources":[],"dataLimitations":[]})")
        .value();
  }
  std::string root() const { return root_.string(); }
};

TEST_F(KnowledgeTest, AFailedRenameKeepsTheStoredDocumentAndLeavesNoTemporary) {
  // Old content that is not even JSON: save never reads the stored file, so only its bytes matter
  // here.
  put("accounts/brand.one/knowledge/knowledge.json", "old\n");
  FaultyFileOps ops;
  ops.fail(FileOp::renameat, 1, EACCES);
  auto saved = knowledge::save(root(), "brand.one", document(), ops);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "knowledge_unwritable");
  EXPECT_EQ(saved.error().message, "知見ファイルを置き換えられません: Permission denied (os error 13)");
  EXPECT_EQ(saved.error().path, (root_ / "accounts/brand.one/knowledge/knowledge.json").string());
  EXPECT_EQ(content("accounts/brand.one/knowledge/knowledge.json"), "old\n");
  // The directory held one file before the save, so a count of one, with the old content intact,
  // means that the temporary file was removed after the failed rename.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "accounts/brand.one/knowledge")) {
    static_cast<void>(entry);
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(KnowledgeTest, AFailedWriteNamesTheTemporaryFile) {
  FaultyFileOps ops;
  ops.fail(FileOp::write, 1, ENOSPC);
  auto saved = knowledge::save(root(), "brand.one", document(), ops);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "一時ファイルへ保存できません: No space left on device (os error 28)");
  // Only the beginning of the temporary name is compared; its tail is left open. The leading dot
  // and the target's name are part of what is expected.
  const std::string prefix = (root_ / "accounts/brand.one/knowledge/.knowledge.json.tmp-").string();
  // rfind with start position 0 can match only at the beginning, so this is a "starts with" test.
  EXPECT_EQ(saved.error().path->rfind(prefix, 0), 0u) << *saved.error().path;
  // A failure before the rename must not create the target either.
  EXPECT_FALSE(std::filesystem::exists(root_ / "accounts/brand.one/knowledge/knowledge.json"));
}

TEST_F(KnowledgeTest, AKnowledgeDirectoryLinkedOutOfTheAccountIsNotWrittenThrough) {
  std::filesystem::create_directories(root_ / "elsewhere");
  // The account directory has to exist before a link can be placed in it; the link then takes the
  // place where save would create "knowledge".
  std::filesystem::create_directories(root_ / "accounts/brand.one");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", root_ / "accounts/brand.one/knowledge");
  auto saved = knowledge::save(root(), "brand.one", document());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "knowledge_unwritable");
  // The link is not followed: opened as a directory without following, it is no directory.
  EXPECT_EQ(saved.error().message, "保存先を作成できません: " + platform::os_error_text(ENOTDIR));
  // The error alone would not show that nothing was created through the link before the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "elsewhere"));
}

// The root does not exist, so the error code tells which check ran first: a slug refused by its
// form never gets as far as the root.
TEST_F(KnowledgeTest, DotSlugsAreRefusedBeforeTheRootIsTouched) {
  for (const char* slug : {".", "..", ".hidden"}) {
    auto paths = knowledge::configured_paths("/nonexistent/root", slug);
    ASSERT_FALSE(paths.has_value()) << slug;
    EXPECT_EQ(paths.error().code, "knowledge_account_invalid") << slug;
  }
  // The counterpart: a dot inside the slug is allowed, so "a.b" passes the form check and the call
  // fails at the missing root instead.
  EXPECT_EQ(knowledge::configured_paths("/nonexistent/root", "a.b").error().code, "invalid_root");
}

}  // namespace
