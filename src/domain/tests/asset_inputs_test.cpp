/*
 * Checks the inputs of the asset commands as they are read from parsed JSON values, and the
 * results as they are written. The reading tests reduce an outcome to "ok" or the error message,
 * which carries no line or column here because a parsed value has no position. They show how the
 * three inputs differ: a registration and a search query skip unknown keys, while a metadata patch
 * refuses them. The writing tests compare exact text, so they fix key order and whether an absent
 * value appears as `null`.
 */
#include "domain/asset_inputs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;  // plain JSON values; the program's own JSON core is ::json

// A complete, valid input from which the cases start. `note` and `batch` are undeclared keys
// inside the nested records; the copy test relies on finding them in `further`. The value is
// parsed anew on each call, so one case's edit cannot leak into the next.
json registration_input() {
  return json::parse(R"({
    "sourcePath": "/tmp/in/logo.png", "type": "image", "filename": "logo.png", "accountScopes": ["all"],
    "label": "ロゴ", "description": "説明", "tags": ["a"], "recommendedUses": [], "avoidUses": [],
    "aliases": ["b"],
    "provenance": {"sourceType": "original", "source": "s", "licenseStatus": "owned", "note": 1},
    "origin": {"account": "velmora", "episodeIds": [], "batch": "x"}
  })");
}

// Applies one edit to a fresh input and reads it. On success just "ok" comes back, so a case that
// must inspect the members has to call the reader itself.
std::string input_result(const std::function<void(json&)>& edit) {
  json value = registration_input();
  edit(value);
  auto read = ::json::read_value<domain::RegistrationInput>(value);
  return read ? std::string("ok") : read.error().message;
}

TEST(RegistrationInputTest, ReaderRules) {
  struct Case {
    const char* name;
    // Changes the value in place; an edit may also replace it outright, as the array and string
    // cases do.
    std::function<void(json&)> edit;
    std::string expected;
  };
  // `aliases` may be absent but not null: its default stands in for a missing key, not for a value
  // of the wrong type. `origin` must be an object even though the input around it may be an array.
  // Messages name the innermost problem without a path, so "missing field `episodeIds`" does not
  // say that it came from `origin`.
  const Case cases[] = {
      {"as given", [](json&) {}, "ok"},
      {"aliases absent", [](json& v) { v.erase("aliases"); }, "ok"},
      {"extra key skipped", [](json& v) { v["comment"] = {1, 2}; }, "ok"},
      {"empty strings",
       [](json& v) {
         // Empty strings are accepted: reading checks presence and type, so a rule about content
         // has to be applied elsewhere.
         v["label"] = "";
         v["filename"] = "";
       },
       "ok"},
      {"aliases null", [](json& v) { v["aliases"] = nullptr; }, "invalid type: null, expected a sequence"},
      {"provenance null", [](json& v) { v["provenance"] = nullptr; },
       "invalid type: null, expected struct AssetProvenance"},
      {"origin as an array", [](json& v) { v["origin"] = {"velmora", json::array()}; },
       "invalid type: sequence, expected struct AssetOrigin"},
      {"nested missing", [](json& v) { v["origin"].erase("episodeIds"); }, "missing field `episodeIds`"},
      {"first missing in order",
       [](json& v) {
         // `origin` is removed first, but `type` is the one reported, because missing members are
         // looked for in the record's order and the first one found ends the reading.
         v.erase("origin");
         v.erase("type");
       },
       "missing field `type`"},
      {"empty object", [](json& v) { v = json::object(); }, "missing field `sourcePath`"},
      {"string", [](json& v) { v = "x"; }, "invalid type: string \"x\", expected struct RegistrationInput"},
      {"twelve elements",
       [](json& v) {
         // The elements stand in the record's member order, with `{"all"}` as a one-element array
         // for `accountScopes` and the four empty arrays for `tags` through `aliases`. The new
         // array copies `provenance` and `origin` out of `v` before the assignment replaces it.
         v = json::array({"/p",
                          "image",
                          "f",
                          {"all"},
                          "l",
                          "d",
                          json::array(),
                          json::array(),
                          json::array(),
                          json::array(),
                          v["provenance"],
                          v["origin"]});
       },
       "ok"},
      {"eleven elements",
       [](json& v) {
         // Leaves out `origin`, the last member and a required one. Positions 0 to 10 are filled,
         // so the missing position 11 is also the length reported.
         v = json::array({"/p",
                          "image",
                          "f",
                          {"all"},
                          "l",
                          "d",
                          json::array(),
                          json::array(),
                          json::array(),
                          json::array(),
                          v["provenance"]});
       },
       "invalid length 11, expected struct RegistrationInput with 12 elements"},
      {"thirteen elements",
       [](json& v) {
         // One element more than the record has members. The surplus is refused instead of being
         // skipped as an unknown key would be, and the wording differs from the text reader's
         // "trailing characters".
         v = json::array({"/p",
                          "image",
                          "f",
                          {"all"},
                          "l",
                          "d",
                          json::array(),
                          json::array(),
                          json::array(),
                          json::array(),
                          v["provenance"],
                          v["origin"],
                          1});
       },
       "invalid length 13, expected fewer elements in array"},
  };
  for (const Case& c : cases) EXPECT_EQ(input_result(c.edit), c.expected) << c.name;

  // The table shows that input without `aliases` is accepted; this shows what the member then
  // holds, an empty list.
  json without_aliases = registration_input();
  without_aliases.erase("aliases");
  EXPECT_TRUE(::json::read_value<domain::RegistrationInput>(without_aliases)->aliases.empty());
}

// Changes the copy after it is made and then looks at the source, so a copy that shared its nested
// keys or lists with the input would fail.
TEST(RegistrationInputTest, CopyKeepsNestedFurtherKeysAndIsIndependent) {
  const domain::RegistrationInput input = *::json::read_value<domain::RegistrationInput>(registration_input());
  domain::RegistrationInput copy = domain::copy_registration_input(input);
  EXPECT_EQ(copy.provenance.further.at("note"), 1);
  EXPECT_EQ(copy.origin.further.at("batch"), "x");
  // Empties the copy's map while the input must keep its single entry, `note`.
  copy.provenance.further.clear();
  copy.tags.push_back("c");
  EXPECT_EQ(input.provenance.further.size(), 1u);
  EXPECT_EQ(input.tags.size(), 1u);
  EXPECT_EQ(input.source_path, "/tmp/in/logo.png");
}

// The patch counterpart of `input_result`; it takes the value directly, as the patch cases have no
// common starting input.
std::string patch_result(const json& value) {
  auto read = ::json::read_value<domain::AssetMetadataPatch>(value);
  return read ? std::string("ok") : read.error().message;
}

// An unknown key is an error here, and the message lists the nine accepted names in record order,
// so adding a member to the patch changes this text.
TEST(AssetMetadataPatchTest, ReaderRules) {
  EXPECT_EQ(patch_result(json::parse(R"({"extra": 1})")),
            "unknown field `extra`, expected one of `label`, `description`, `accountScopes`, `tags`, "
            "`recommendedUses`, `avoidUses`, `aliases`, `provenance`, `origin`");
  EXPECT_EQ(patch_result(json::parse(R"({"tags": "a"})")), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(patch_result(json::parse(R"({"origin": {"account": "a"}})")), "missing field `episodeIds`");
  EXPECT_EQ(patch_result(json(5)), "invalid type: integer `5`, expected struct AssetMetadataPatch");
  // Although each member may be null, the array form needs all nine positions: eight nulls fail at
  // position 8. A search query is more lenient and may stop before its optional last element.
  EXPECT_EQ(patch_result(json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})),
            "invalid length 8, expected struct AssetMetadataPatch with 9 elements");
  EXPECT_EQ(patch_result(json::array(
                {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})),
            "invalid length 10, expected fewer elements in array");

  // An empty patch and one whose only member is null both give nothing.
  for (const char* text : {"{}", R"({"label": null})", "[null,null,null,null,null,null,null,null,null]"}) {
    const auto patch = ::json::read_value<domain::AssetMetadataPatch>(json::parse(text));
    ASSERT_TRUE(patch) << text << ": " << patch.error().message;
    // Absent and null end up the same, so code that receives a patch cannot take null as a request
    // to clear a field.
    EXPECT_FALSE(patch->label || patch->description || patch->account_scopes || patch->tags ||
                 patch->recommended_uses || patch->avoid_uses || patch->aliases || patch->provenance || patch->origin)
        << text;
  }

  // An empty list is a value, unlike null: `"tags": []` must arrive as a present, empty list, so
  // the two checks on `tags` below are both needed.
  const auto full = ::json::read_value<domain::AssetMetadataPatch>(json::parse(R"({
    "label": "新", "tags": [], "provenance": {"sourceType": "a", "source": "b", "licenseStatus": "c", "k": true}
  })"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->label, "新");
  ASSERT_TRUE(full->tags);
  EXPECT_TRUE(full->tags->empty());
  EXPECT_EQ(full->provenance->further.at("k"), true);

  // Null fills the positions to be skipped; `{"all"}` is third because `accountScopes` follows
  // `label` and `description`.
  const auto positional = ::json::read_value<domain::AssetMetadataPatch>(
      json::array({"l", nullptr, {"all"}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->label, "l");
  EXPECT_EQ(positional->account_scopes, std::vector<std::string>{"all"});
}

// `audience` and `page` are the required members. An absent `keyword` reads as an empty string,
// while `account`, `assetType` and `pageSize` stay unset.
TEST(AssetSearchQueryTest, ReaderRules) {
  const auto brand = ::json::read_value<domain::AssetSearchQuery>(json::parse(R"({"audience": "brand", "page": 1})"));
  ASSERT_TRUE(brand) << brand.error().message;
  EXPECT_EQ(brand->keyword, "");
  EXPECT_FALSE(brand->account || brand->asset_type || brand->page_size);

  // Five of the six elements are enough, because the one left out is the optional `pageSize`.
  const auto positional =
      ::json::read_value<domain::AssetSearchQuery>(json::array({"common", "", nullptr, nullptr, 1}));
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->audience, "common");
  EXPECT_EQ(positional->page, 1u);
  EXPECT_FALSE(positional->page_size);

  // The reader passes these values through as they are: the spaces around `Logo` stay, page 0 is
  // accepted, and so is the largest 64-bit size. Code that uses the query must do its own trimming
  // and range checks.
  const auto sized = ::json::read_value<domain::AssetSearchQuery>(
      json::parse(R"({"audience": "common", "keyword": " Logo ", "account": "a", "assetType": "image",
                      "page": 0, "pageSize": 18446744073709551615, "other": 1})"));
  ASSERT_TRUE(sized) << sized.error().message;
  EXPECT_EQ(sized->keyword, " Logo ");
  EXPECT_EQ(sized->page, 0u);
  EXPECT_EQ(sized->page_size, 18446744073709551615u);

  struct Case {
    const char* text;
    std::string expected;
  };
  // Null is fine for the optional `pageSize` but not for `keyword`, which has a default without
  // being optional. `["common"]` reports length 4 instead of 1: positions 1 to 3 can be filled
  // without input, and position 4 is the required `page`.
  const Case cases[] = {
      {R"({"audience": "common", "page": 1, "pageSize": null})", "ok"},
      {"{}", "missing field `audience`"},
      {R"({"audience": "common"})", "missing field `page`"},
      {R"({"audience": "common", "page": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"audience": "common", "page": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"audience": "common", "page": "1"})", "invalid type: string \"1\", expected u64"},
      {R"({"audience": "common", "page": 1, "keyword": null})", "invalid type: null, expected a string"},
      {R"(["common"])", "invalid length 4, expected struct AssetSearchQuery with 6 elements"},
      {R"(["common", "", null, null, 1, 10, 3])", "invalid length 7, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto read = ::json::read_value<domain::AssetSearchQuery>(json::parse(c.text));
    EXPECT_EQ(read ? std::string("ok") : read.error().message, c.expected) << c.text;
  }
}

TEST(RegistrationMergeDiffTest, WritesAllFiveListsAndTheFieldAsNullWhenAbsent) {
  // Starts non-empty to show that `write_into` appends; the expected text keeps the leading `x`.
  std::string out = "x";
  ::json::write_into(domain::RegistrationMergeDiff{}, out);
  EXPECT_EQ(out, R"(x{"accountScopes":[],"tags":[],"recommendedUses":[],"avoidUses":[],"aliases":[]})");

  ::json::Writer writer;  // the preflight result's own writer
  writer.begin_object();
  writer.key("proposedId");
  writer.value("logo");
  // Writes the key as well as the value, so it has to be called inside an open object. Without a
  // diff it still writes `"mergeDiff":null` and does not leave the key out.
  domain::write_merge_diff_field(std::nullopt, writer);
  writer.end_object();
  EXPECT_EQ(writer.take(), R"({"proposedId":"logo","mergeDiff":null})");

  ::json::Writer with_diff;
  with_diff.begin_object();
  // Here the field is the first member, so no comma may precede it; in the case above it followed
  // `proposedId` and needed one.
  domain::write_merge_diff_field(domain::RegistrationMergeDiff{{"a"}, {"t1", "t2"}, {}, {}, {"x"}}, with_diff);
  with_diff.end_object();
  EXPECT_EQ(with_diff.take(), R"({"mergeDiff":{"accountScopes":["a"],"tags":["t1","t2"],"recommendedUses":[],)"
                              R"("avoidUses":[],"aliases":["x"]}})");
}

TEST(RegistrationPreflightTest, WritesMembersInOrderWithNullNeighboursAndNullMergeDiff) {
  domain::AssetMetadata proposed;
  proposed.schema_version = 1;
  proposed.id = "image-logo";
  proposed.path = "/images/logo.png";
  proposed.technical = ::json::Value::object();
  domain::RegistrationPreflight preflight;
  preflight.checksum = {"sha256", "ab"};
  preflight.catalog_version = "cd";
  // Given with `width` first, yet expected with `bytes` first: the keys of this free-form value
  // are written sorted, whereas the record's own members keep their declared order.
  preflight.technical = ::json::Value{{"width", 2}, {"bytes", 1}};
  preflight.proposed_id = "image-logo";
  preflight.proposed_path = "/images/logo.png";
  preflight.proposed_metadata = proposed;
  const std::string text = ::json::write_record(preflight);
  // Written separately and spliced into the expected text, so this test fixes where the metadata
  // stands in the preflight, not how the metadata itself is laid out.
  const std::string metadata = ::json::write_record(proposed);
  EXPECT_EQ(text, R"({"checksum":{"algorithm":"sha256","value":"ab"},"catalogVersion":"cd",)"
                  R"("technical":{"bytes":1,"width":2},"proposedId":"image-logo","proposedPath":"/images/logo.png",)"
                  R"("proposedMetadata":)" +
                      metadata + R"(,"duplicate":null,"idConflict":null,"pathConflict":null,"mergeDiff":null})");

  // Fills two of the members that were null above. Each search text takes in what follows the
  // member, so it also checks the position: `duplicate` directly before `idConflict`, and
  // `mergeDiff` last, as the second closing brace ends the whole record.
  preflight.duplicate = proposed;
  preflight.merge_diff = domain::RegistrationMergeDiff{{}, {}, {}, {}, {"/images/logo.png"}};
  const std::string with_duplicate = ::json::write_record(preflight);
  EXPECT_NE(with_duplicate.find(R"("duplicate":)" + metadata + R"(,"idConflict":null)"), std::string::npos);
  EXPECT_NE(with_duplicate.find(R"("mergeDiff":{"accountScopes":[],"tags":[],"recommendedUses":[],"avoidUses":[],)"
                                R"("aliases":["/images/logo.png"]}})"),
            std::string::npos);
}

TEST(RegistrationResultTest, ResultsWriteTheirMembersInOrderAroundTheMetadata) {
  domain::AssetMetadata metadata;
  metadata.schema_version = 1;
  metadata.id = "image-logo";
  metadata.technical = ::json::Value::object();
  const std::string record = ::json::write_record(metadata);

  // Initialised by position, so the members must stay declared in the order flag, metadata, count.
  domain::RegistrationResult registered{true, metadata, 3};
  EXPECT_EQ(::json::write_record(registered), R"({"deduplicated":true,"metadata":)" + record + R"(,"assetCount":3})");
  // The metadata comes first here, followed by its version and the count; the distinct numbers 3
  // and 7 keep the two results from being mistaken for each other.
  domain::UpdateAssetResult updated{metadata, "ef01", 7};
  EXPECT_EQ(::json::write_record(updated), R"({"metadata":)" + record + R"(,"metadataVersion":"ef01","assetCount":7})");
}

}  // namespace
