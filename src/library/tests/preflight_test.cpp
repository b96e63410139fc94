/*
 * Exercises the checks that stand before a registration: splitting and judging the file name,
 * proposing an id, and validating the new metadata against the library's schema. Name tests pin
 * which message wins when several rules are broken. One test takes the longest accepted name
 * through preflight, registration and update, each step using versions or checksums from the one
 * before. The metadata tests alter the schema file or the record in a temporary library and
 * compare the refusal.
 */
#include "library/registration/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "library/media/media_probe.h"
#include "library/metadata_update.h"
#include "library/register_entry.h"
#include "library/tests/fixture_library.h"
#include "library/tests/media_files.h"
#include "library/validation/validation.h"
#include "platform/sha256.h"

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureLibrary;

// The three messages belong to three rules tried in this order: a plain name, then an extension,
// then lower-case slug form.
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
    // Stem and extension come back without the dot: glow-01.json gives glow-01 and json.
    EXPECT_EQ(got->stem, parts.stem);
    EXPECT_EQ(got->extension, parts.extension);
  }
}

TEST(RegistrationFileName, RefusesInTheOrderOfItsRules) {
  // Rows show the precedence. The Japanese name breaks the slug rule too but has no dot, so the
  // missing extension is reported. "a." and ".png" do contain a dot and so reach the last rule.
  // The name with a zero byte passes its length, 6, explicitly, since the string would otherwise
  // end after the x.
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
    // The expected error carries no path, as only a name has been judged so far.
    EXPECT_EQ(got.error(), domain::LibraryError("unsafe_filename", std::string(message)));
  }
}

TEST(RegistrationFileName, TheLongestAcceptedNameCanBeRegisteredAndUpdated) {
  // ".{name}.asset.json.registration-{pid}-{n}.tmp" with the largest process id and counter must
  // fit in one name of 255 bytes.
  const std::string longest = std::string(190, 'a') + ".png";
  const domain::LibraryError too_long("unsafe_filename", "ファイル名は 194 バイト以下で指定してください。");
  ASSERT_TRUE(split_registration_filename(longest));
  // Starts one byte over the limit, at 195. The name of 255 bytes would fit a directory entry by
  // itself but leaves no room for its sidecar or temporary files.
  for (const std::string& refused : {std::string(191, 'a') + ".png", std::string(213, 'a') + ".png",
                                     std::string(251, 'a') + ".png", std::string(300, 'a') + ".png"}) {
    SCOPED_TRACE(refused.size());
    auto got = split_registration_filename(refused);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), too_long);
  }

  FixtureLibrary lib;
  lib.write_catalog();
  testing::TempDir sources;
  domain::RegistrationInput input;
  input.source_path = sources.write("source.png", testing::media_file("still.png")).native();
  input.type = "image";
  input.filename = longest;
  input.account_scopes = {"all"};
  input.label = "長い名前の画像";
  input.description = "名前の長さの上限を確かめる画像です。";
  input.provenance.source_type = "original";
  input.provenance.source = "撮影チーム";
  input.provenance.license_status = "verified";
  input.origin.account = "acme";
  // Supplies the media checksum and catalog version that registration is given below.
  auto preflight = preflight_registration(lib.root().native(), input);
  ASSERT_TRUE(preflight) << preflight.error().message;
  auto registered =
      register_asset(lib.root().native(), input, preflight->checksum.value, preflight->catalog_version, false);
  ASSERT_TRUE(registered) << registered.error().message;
  // The version passed to the update is the SHA-256 of the sidecar's bytes on disk, so it must be
  // taken after registration has written them.
  const std::string version =
      platform::sha256_hex(testing::file_content(lib.path("public/images/" + longest + ".asset.json")));
  domain::AssetMetadataPatch patch;
  patch.label = "長い名前の画像(改)";
  auto updated = update_asset(lib.root().native(), registered->metadata.id, version, patch);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->metadata.label, "長い名前の画像(改)");
  // Both operations must leave a library that validates as a whole, not merely return success.
  EXPECT_TRUE(validate_canonical_library(lib.root()).ok);
}

TEST(RegistrationMetadataCheck, ASchemaLinkedOutsidePublicIsUnreadable) {
  FixtureLibrary lib;
  // The copy has the usual schema text, so the refusal can only come from where the link leads.
  const fs::path copy = lib.write("outside/asset.schema.json", testing::asset_schema_text);
  lib.remove("public/asset.schema.json");
  lib.link("public/asset.schema.json", copy);
  // The error names the link below public, not the file it points to.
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
  // Each tag must differ from every enum value. The values start with v and the added tags with
  // tag-, so the metadata satisfies the schema and only the amount of work can cause a refusal.
  std::string schema = R"({"properties": {"tags": {"items": {"not": {"enum": [)";
  for (int i = 0; i < 20'000; ++i) schema += std::string(i ? "," : "") + "\"v" + std::to_string(i) + "\"";
  lib.write("public/asset.schema.json", schema + "]}}}}}");
  domain::AssetMetadata record = FixtureLibrary::single("image-new", "image", "new.png");
  // Shows first that the large schema compiles and passes with few tags; otherwise the refusal
  // below could have another cause.
  EXPECT_TRUE(validate_registration_metadata(lib.root(), record));
  // 5,000 tags against 20,000 values would take 100 million comparisons.
  for (int i = 0; i < 5'000; ++i) record.tags.push_back("tag-" + std::to_string(i));
  auto refused = validate_registration_metadata(lib.root(), record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            domain::LibraryError("asset_schema_work_exceeded",
                                 "asset.schema.json による検査が作業量の上限に達したため、完了できませんでした。",
                                 lib.text("public/asset.schema.json")));
}

TEST(RegistrationFileName, ProposedIdJoinsTheTypeWithHyphens) {
  // Underscores in the type become hyphens, and the stem follows unchanged after one more hyphen.
  EXPECT_EQ(proposed_asset_id("font_effect", "glow-01"), "font-effect-glow-01");
  EXPECT_EQ(proposed_asset_id("image", "legal-background"), "image-legal-background");
  EXPECT_EQ(proposed_asset_id("motion_element", "photo"), "motion-element-photo");
}

TEST(RegistrationMetadataCheck, NamesTheFirstFailure) {
  FixtureLibrary lib;
  domain::AssetMetadata record = FixtureLibrary::single("image-new", "image", "new.png");
  // The unaltered record passes, so each refusal below is due to the one thing changed.
  EXPECT_TRUE(validate_registration_metadata(lib.root(), record));

  domain::AssetMetadata unknown = FixtureLibrary::single("image-new", "image", "new.png");
  unknown.account_scopes = {"nobody"};
  auto refused = validate_registration_metadata(lib.root(), unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_scope");
  // An unknown scope is reported without asset id or field; a caller has only code and message to
  // go by.
  EXPECT_FALSE(refused.error().asset_id);
  EXPECT_FALSE(refused.error().field);

  domain::AssetMetadata bad_checksum = FixtureLibrary::single("image-new", "image", "new.png");
  // Breaks the schema's pattern for the checksum value; the validator's own English detail follows
  // the Japanese prefix in the message.
  bad_checksum.checksum.value = "ABC";
  refused = validate_registration_metadata(lib.root(), bad_checksum);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "registration_metadata_invalid");
  EXPECT_EQ(refused.error().message,
            "登録内容が asset.schema.json に違反しています: Failed to match regex specified by 'pattern' constraint.");
  // No path here, because the fault lies in the submitted metadata; the unreadable schema below
  // does name its file.
  EXPECT_FALSE(refused.error().path);

  // An opening brace alone is not valid JSON. The record is the one that passed at the start, so
  // the schema file itself is at fault.
  lib.write("public/asset.schema.json", "{");
  refused = validate_registration_metadata(lib.root(), record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "asset_schema_invalid");
  EXPECT_EQ(refused.error().path, lib.text("public/asset.schema.json"));
}

}  // namespace
}  // namespace library
