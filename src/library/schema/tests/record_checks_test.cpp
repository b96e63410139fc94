/*
 * Pins down the record checks through their results: the slug test, the Japanese-character test,
 * and the issues that validate_metadata appends for one asset record. The rule table starts from a
 * fixture record that passes, applies one change and compares the full list of issue codes, so a
 * missing, extra or reordered issue fails the case. The last test looks past the code at the other
 * fields of an issue, including how a path that is not valid UTF-8 is reported.
 */
#include "library/schema/record_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "library/tests/fixture_library.h"

namespace library {
namespace {

using testing::FixtureLibrary;

TEST(RecordChecks, Slugs) {
  // A single character is enough, and a slug may begin with a digit.
  for (std::string_view slug : {"logo-01", "a", "0", "a-b-c", "brand2"}) EXPECT_TRUE(is_slug(slug)) << slug;
  // Hyphens may only stand singly between letters or digits, so a leading, trailing or doubled one
  // fails, as does the empty text.
  for (std::string_view text :
       {"Logo-01", "logo--01", "-logo", "logo-", "logo_01", "", "-", "logo.01", "ロゴ", "a b"}) {
    EXPECT_FALSE(is_slug(text)) << text;
  }
}

TEST(RecordChecks, JapaneseCharacters) {
  // One Japanese character among Latin text suffices. U+3400 and U+9FFF are the edges of two
  // ideograph blocks, so they catch a range that is off by one.
  for (std::string_view text : {"ロゴ", "夕暮れ", "ぁ", "\u3400", "\u9FFF", "logo ロゴ"}) {
    EXPECT_TRUE(contains_japanese(text)) << text;
  }
  // Full-width Latin letters, the ideographic full stop and space, Hangul: no Japanese character.
  for (std::string_view text : {"Logo", "ＬＯＧＯ", "。", "\u3000", "로고", "", "\xE3\x81"}) {
    // The last text holds the first two bytes of the three-byte "ぁ" (E3 81 81): a sequence cut
    // short must neither count as Japanese nor be read past its end.
    EXPECT_FALSE(contains_japanese(text)) << text;
  }
}

// Reduces the issues to their codes, keeping order and repeats, so callers compare exact
// sequences.
std::vector<std::string> codes_of(const domain::AssetMetadata& record, std::set<std::string, std::less<>> known) {
  std::vector<domain::ValidationIssue> issues;
  validate_metadata(record, known, issues);
  std::vector<std::string> codes;
  for (const auto& found : issues) codes.push_back(found.code);
  return codes;
}

TEST(RecordChecks, EachRuleOnItsOwn) {
  using Change = std::function<void(domain::AssetMetadata&)>;
  const std::set<std::string, std::less<>> acme = {"acme", "brand-a"};
  const std::vector<std::tuple<std::string, Change, std::vector<std::string>>> cases = {
      {"valid", [](auto&) {}, {}},
      {"schema version 2", [](auto& m) { m.schema_version = 2; }, {"invalid_schema_version"}},
      {"id with a capital", [](auto& m) { m.id = "Logo-01"; }, {"invalid_id"}},
      {"ASCII label", [](auto& m) { m.label = "Logo"; }, {"missing_japanese_label"}},
      {"katakana label", [](auto& m) { m.label = "ロゴ"; }, {}},
      {"full-width Latin label", [](auto& m) { m.label = "ＬＯＧＯ"; }, {"missing_japanese_label"}},
      {"ASCII description", [](auto& m) { m.description = "a logo."; }, {"missing_japanese_description"}},
      {"image under videos", [](auto& m) { m.path = "/videos/a.png"; }, {"type_path_mismatch"}},
      {"unknown type", [](auto& m) { m.type = "picture"; }, {"invalid_asset_type"}},
      {"font effect",
       [](auto& m) {
         // Type and path change together because the path's folder has to match the type, as
         // "image under videos" shows.
         m.type = "font_effect";
         m.path = "/font-effects/a.json";
       },
       {}},
      {"empty scopes", [](auto& m) { m.account_scopes = {}; }, {"invalid_scope"}},
      {"all with a slug", [](auto& m) { m.account_scopes = {"all", "brand-a"}; }, {"invalid_scope"}},
      {"a slug twice", [](auto& m) { m.account_scopes = {"brand-a", "brand-a"}; }, {"invalid_scope"}},
      {"known slugs", [](auto& m) { m.account_scopes = {"brand-a", "acme"}; }, {}},
      {"unknown slug", [](auto& m) { m.account_scopes = {"brand-b"}; }, {"invalid_scope"}},
      {"technical null", [](auto& m) { m.technical = nullptr; }, {"invalid_technical"}},
      {"technical array", [](auto& m) { m.technical = json::Value::array(); }, {"invalid_technical"}},
      {"technical number", [](auto& m) { m.technical = 3u; }, {"invalid_technical"}},
      {"technical empty object", [](auto& m) { m.technical = json::Value::object(); }, {}},
      {"licence with a capital", [](auto& m) { m.provenance.license_status = "Verified"; }, {"invalid_provenance"}},
      {"empty source", [](auto& m) { m.provenance.source = ""; }, {"invalid_provenance"}},
      {"source of spaces", [](auto& m) { m.provenance.source = "  "; }, {}},
      {"empty origin", [](auto& m) { m.origin.account = ""; }, {"invalid_origin"}},
      {"algorithm in capitals", [](auto& m) { m.checksum.algorithm = "SHA256"; }, {"invalid_checksum"}},
      {"empty checksum", [](auto& m) { m.checksum.value = ""; }, {"invalid_checksum"}},
      {"several at once",
       [](auto& m) {
         // The expected codes follow the order in which the issues are appended: id, label, type.
         // The path stays as it was, yet an unknown type adds no type_path_mismatch.
         m.id = "Bad";
         m.label = "Bad";
         m.type = "picture";
       },
       {"invalid_id", "missing_japanese_label", "invalid_asset_type"}},
  };
  for (const auto& [name, change, expected] : cases) {
    // A fresh record for each case keeps one change from leaking into the next.
    auto record = FixtureLibrary::single("logo", "image", "a.png");
    change(record);
    EXPECT_EQ(codes_of(record, acme), expected) << name;
  }
  auto scoped = FixtureLibrary::single("logo", "image", "a.png");
  EXPECT_EQ(codes_of(scoped, {}), std::vector<std::string>{}) << "[\"all\"] needs no known account";
  // "acme" is a well-formed slug, so only its absence from the empty set of known accounts makes
  // it invalid.
  scoped.account_scopes = {"acme"};
  EXPECT_EQ(codes_of(scoped, {}), std::vector<std::string>{"invalid_scope"}) << "no account known";
}

TEST(RecordChecks, AnIssueNamesTheRecordItsPathTextAndTheField) {
  auto record = FixtureLibrary::single("Bad Id", "image", "a.png");
  // The byte FF never occurs in UTF-8. The folder still matches the type, so the id remains the
  // only issue.
  record.path = "/images/\xFF.png";
  std::vector<domain::ValidationIssue> issues;
  validate_metadata(record, {}, issues);
  // Stops the test here on a wrong count, since the lines below index the first element.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "invalid_id");
  EXPECT_EQ(issues[0].message, "素材IDは小文字英数字と単一ハイフンで指定してください。");
  EXPECT_EQ(issues[0].asset_id, "Bad Id");
  // The bad byte comes back as U+FFFD, which leaves the reported path valid UTF-8.
  EXPECT_EQ(issues[0].path, "/images/\uFFFD.png");
  EXPECT_EQ(issues[0].field, "id");
}

}  // namespace
}  // namespace library
