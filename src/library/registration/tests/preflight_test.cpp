/*
 * Exercises three checks on an asset that is about to be registered: splitting its file name into
 * stem and extension, building an id from type and stem, and validating its metadata against the
 * library's own public/asset.schema.json. The name and id tests are plain strings in, value or
 * error out. The metadata tests build a fixture library on disk, change either its schema or a
 * single record, and validate against its root. The schema counts as it stands at the call: a
 * record that passes is refused once the schema file is overwritten.
 */
#include "library/registration/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "library/tests/fixture_library.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureLibrary;

// The tests compare these texts exactly, so rewording one in the code under test means changing it
// here too.
constexpr std::string_view directory_form = "ファイル名にはディレクトリ、制御文字、相対パスを指定できません。";
constexpr std::string_view no_extension =
    "ファイル名は小文字英数字とハイフン、および対応する拡張子で指定してください。";
constexpr std::string_view lower_case =
    "ファイル名は小文字英数字と単一ハイフン、および小文字の拡張子で指定してください。";

TEST(RegistrationFileName, AcceptsASlugAndALowerCaseExtension) {
  const std::pair<std::string_view, RegistrationFileName> accepted[] = {
      {"legal-background.png", {"legal-background", "png"}},
      {"glow-01.json", {"glow-01", "json"}},
      {"a.mp4", {"a", "mp4"}},
  };
  for (const auto& [filename, parts] : accepted) {
    SCOPED_TRACE(filename);
    auto got = split_registration_filename(filename);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->stem, parts.stem);
    EXPECT_EQ(got->extension, parts.extension);
  }
}

TEST(RegistrationFileName, RefusesInTheOrderOfItsRules) {
  // Rows are grouped by the message that must win, not by everything wrong with the name.
  // "../x.png" would also fail the lower-case rule, and "ロゴ" has neither a permitted letter nor a
  // dot, yet each gets the earlier message. The names are owned strings because the NUL row is
  // built from a temporary with an explicit length of 6; a bare literal would end at the NUL and
  // test just "x".
  const std::pair<std::string, std::string_view> refused[] = {
      {"", directory_form},
      {"../x.png", directory_form},
      {"x/y.png", directory_form},
      {"x\\y.png", directory_form},
      {".", directory_form},
      {"..", directory_form},
      {"x\t.png", directory_form},
      {"x\x7f.png", directory_form},
      {"x\xc2\x85.png", directory_form},  // U+0085
      {std::string("x\0.png", 6), directory_form},
      {"x\xff.png", directory_form},  // not UTF-8
      {"x", no_extension},
      {"ロゴ", no_extension},
      {"X.png", lower_case},
      {"x.Png", lower_case},
      {"x_y.png", lower_case},
      {"-x.png", lower_case},
      {"x-.png", lower_case},
      {"a--b.png", lower_case},
      {"a.b.png", lower_case},
      {"x.tar.gz", lower_case},
      {"a.", lower_case},
      {".png", lower_case},
      {"a.p-g", lower_case},
  };
  for (const auto& [filename, message] : refused) {
    SCOPED_TRACE(filename);
    auto got = split_registration_filename(filename);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), domain::LibraryError("unsafe_filename", std::string(message)));
  }
}

TEST(RegistrationMetadataCheck, ASchemaLinkedOutsidePublicIsUnreadable) {
  FixtureLibrary lib;
  // The target holds valid schema text, so the place the link leads to is the one thing left to
  // refuse. The expected error path is the link inside public, not its target.
  const fs::path copy = lib.write("outside/asset.schema.json", testing::asset_schema_text);
  lib.remove("public/asset.schema.json");
  lib.link("public/asset.schema.json", copy);
  auto refused = validate_registration_metadata(lib.root(), FixtureLibrary::single("image-new", "image", "new.png"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            domain::LibraryError("asset_schema_invalid",
                                 "asset.schema.json を読み込めません: public ディレクトリの外を参照しています",
                                 lib.text("public/asset.schema.json")));
}

// A check that cannot finish within its work is a refusal, never a pass.
TEST(RegistrationMetadataCheck, ACheckThatRunsOutOfWorkRefusesTheMetadata) {
  FixtureLibrary lib;
  // Five objects are opened here, and the "]}}}}}" below closes the enum list and then all five.
  std::string schema = R"({"properties": {"tags": {"items": {"not": {"enum": [)";
  for (int i = 0; i < 20'000; ++i) schema += std::string(i ? "," : "") + "\"v" + std::to_string(i) + "\"";
  lib.write("public/asset.schema.json", schema + "]}}}}}");
  domain::AssetMetadata record = FixtureLibrary::single("image-new", "image", "new.png");
  // Passing here shows that the schema is valid and affordable for an ordinary record.
  EXPECT_TRUE(validate_registration_metadata(lib.root(), record));
  // 5,000 tags against 20,000 values is about 100 million comparisons. No "tag-N" equals a "vN",
  // so the added tags break no rule, and the refusal can come from the work limit alone.
  for (int i = 0; i < 5'000; ++i) record.tags.push_back("tag-" + std::to_string(i));
  auto refused = validate_registration_metadata(lib.root(), record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            domain::LibraryError("asset_schema_work_exceeded",
                                 "asset.schema.json による検査が作業量の上限に達したため、完了できませんでした。",
                                 lib.text("public/asset.schema.json")));
}

TEST(RegistrationFileName, ProposedIdJoinsTheTypeWithHyphens) {
  // Underscores in the type turn into hyphens before the join, so the finished id no longer shows
  // where the type ends and the stem begins.
  EXPECT_EQ(proposed_asset_id("font_effect", "glow-01"), "font-effect-glow-01");
  EXPECT_EQ(proposed_asset_id("image", "legal-background"), "image-legal-background");
  EXPECT_EQ(proposed_asset_id("motion_element", "photo"), "motion-element-photo");
}

TEST(RegistrationMetadataCheck, NamesTheFirstFailure) {
  FixtureLibrary lib;
  domain::AssetMetadata record = FixtureLibrary::single("image-new", "image", "new.png");
  EXPECT_TRUE(validate_registration_metadata(lib.root(), record));

  domain::AssetMetadata unknown = FixtureLibrary::single("image-new", "image", "new.png");
  unknown.account_scopes = {"nobody"};
  auto refused = validate_registration_metadata(lib.root(), unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_scope");
  EXPECT_FALSE(refused.error().asset_id);
  EXPECT_FALSE(refused.error().field);

  domain::AssetMetadata bad_checksum = FixtureLibrary::single("image-new", "image", "new.png");
  // Three upper-case letters break the schema's pattern for the value. The message keeps the
  // validator's English reason after the Japanese lead, so a change in that wording fails the
  // test.
  bad_checksum.checksum.value = "ABC";
  refused = validate_registration_metadata(lib.root(), bad_checksum);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "registration_metadata_invalid");
  EXPECT_EQ(refused.error().message,
            "登録内容が asset.schema.json に違反しています: Failed to match regex specified by 'pattern' constraint.");
  EXPECT_FALSE(refused.error().path);

  // A lone brace is not complete JSON. The record is the one accepted at the start, so the schema
  // must be the cause, and the error now carries the schema's path, which the rule violation above
  // does not.
  lib.write("public/asset.schema.json", "{");
  refused = validate_registration_metadata(lib.root(), record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "asset_schema_invalid");
  EXPECT_EQ(refused.error().path, lib.text("public/asset.schema.json"));
}

}  // namespace
}  // namespace library
