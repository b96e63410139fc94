/*
 * Pins how an asset sidecar is read, compared, copied and written back as JSON. One constant
 * sample feeds the tests: `read_sidecar` turns its text into a record, `compact` turns a record
 * into text, and `value_error` sends an edited parsed copy through the value reader. Expected
 * results are exact bytes or whole messages, so key order, omissions and error wording all count
 * as behaviour. Text errors carry a line and column that depend on the sample's layout, so
 * reformatting the sample shifts the expected positions.
 */
#include "domain/asset_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

using domain::AssetMetadata;

// A sidecar as another tool might leave it: an undeclared key between `label` and `description`,
// `technical` keys out of byte-wise order, further keys in provenance and origin.
constexpr std::string_view kSidecar = R"({
  "schemaVersion": 1,
  "id": "logo-main",
  "label": "ロゴ",
  "zNote": {"b": 1, "a": [true, null]},
  "description": "メインのロゴ",
  "type": "image",
  "path": "image/logo-main.png",
  "accountScopes": ["all"],
  "tags": ["logo", "brand"],
  "recommendedUses": [],
  "avoidUses": ["dark"],
  "aliases": [],
  "technical": {"width": 640, "height": 480, "ratio": 1.0, "offset": -3},
  "provenance": {"sourceType": "original", "source": "studio", "licenseStatus": "owned", "creator": "", "x-rev": 2},
  "origin": {"account": "velmora", "episodeIds": ["ep1"], "Batch": "b7"},
  "checksum": {"algorithm": "sha256", "value": "ab12", "extra": "dropped"},
  "_legacy": "kept"
})";

// A failed read is reported but does not stop the test, because the helper returns a value and the
// fatal ASSERT macros need a void function; the caller then goes on with a default record. The
// streamed message is evaluated only on failure, so `error()` is not called after a successful
// read.
AssetMetadata read_sidecar(std::string_view text = kSidecar) {
  auto read = json::read_text<domain::AssetMetadata>(text);
  EXPECT_TRUE(read.has_value()) << read.error().message;
  return read.value_or(AssetMetadata{});
}

// `write_into` appends to the string it is given, so starting from an empty one yields the record
// alone. No form is passed, and the default has no whitespace.
std::string compact(const AssetMetadata& record) {
  std::string out;
  json::write_into(record, out);
  return out;
}

// The sidecar as a value, with `edit` applied to it, read back from a value (errors carry no
// position there, so messages compare exactly).
std::string value_error(const std::function<void(nlohmann::json&)>& edit) {
  // Parsed anew on each call, so an edit made for one table row can't leak into the next.
  nlohmann::json value = nlohmann::json::parse(kSidecar);
  edit(value);
  auto read = json::read_value<domain::AssetMetadata>(value);
  // Success becomes the plain word "ok", which lets one string comparison cover both accepted and
  // rejected input.
  return read ? std::string("ok") : read.error().message;
}

// Three treatments of undeclared keys meet here: the record, provenance and origin keep them after
// their declared members, while checksum drops its `extra`. The keys inside `technical` come out
// sorted, so `height` precedes `width` although the sample has them the other way round.
TEST(AssetMetadataTest, FurtherKeysAreKeptAndWrittenAfterTheDeclaredMembersInByteOrder) {
  AssetMetadata record = read_sidecar();
  // The two are `zNote` and `_legacy`. In the output `_legacy` comes first, since `_` (0x5F) sorts
  // below `z` (0x7A), even though `zNote` stands earlier in the sample.
  EXPECT_EQ(record.further.size(), 2u);
  EXPECT_EQ(
      compact(record),
      R"({"schemaVersion":1,"id":"logo-main","label":"ロゴ","description":"メインのロゴ","type":"image",)"
      R"("path":"image/logo-main.png","accountScopes":["all"],"tags":["logo","brand"],"recommendedUses":[],)"
      R"("avoidUses":["dark"],"aliases":[],"technical":{"height":480,"offset":-3,"ratio":1.0,"width":640},)"
      R"("provenance":{"sourceType":"original","source":"studio","licenseStatus":"owned","creator":"","x-rev":2},)"
      R"("origin":{"account":"velmora","episodeIds":["ep1"],"Batch":"b7"},)"
      R"("checksum":{"algorithm":"sha256","value":"ab12"},"_legacy":"kept","zNote":{"a":[true,null],"b":1}})");
}

// Byte order differs from alphabetical order: `Z` is 0x5A, `_` is 0x5F and `z` is 0x7A, so `Zeta`
// comes before `_legacy`, which comes before `zNote`. The sample has no collection, so one is set
// here to show that further keys also follow this optional member.
TEST(AssetMetadataTest, FurtherKeysFollowTheCollectionAndSortUpperUnderscoreLower) {
  AssetMetadata record = read_sidecar();
  record.collection = domain::AssetCollection{"frame_%04d.png", 12, true};
  record.further.emplace("Zeta", 1);
  const std::string out = compact(record);
  const auto collection = out.find(R"("collection":{"pattern":"frame_%04d.png","frameCount":12,)"
                                   R"("duplicateContentAllowed":true})");
  // Fatal, because the offset is used in the next comparison and `npos`, the largest value, would
  // make that one fail with a misleading message.
  ASSERT_NE(collection, std::string::npos);
  EXPECT_LT(collection, out.find(R"("Zeta":1)"));
  EXPECT_LT(out.find(R"("Zeta":1)"), out.find(R"("_legacy")"));
  EXPECT_LT(out.find(R"("_legacy")"), out.find(R"("zNote")"));
}

TEST(AssetMetadataTest, ReadErrorsFromAValue) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    std::string expected;
  };
  // In these edits a braced list such as `{"sha256"}` becomes a JSON array, while a list made up
  // of string-first pairs, as for `collection`, becomes an object. Integer limits are probed just
  // outside the range: 4294967296 is one more than the largest u32. A floating value is refused by
  // its kind, so even the whole number 1.0 does not pass as an integer.
  const Case cases[] = {
      {"declared key case differs: further key, then missing",
       [](auto& v) {
         // Key matching is case-sensitive: the renamed key counts as undeclared, which is no error
         // in itself, and the read fails only because the declared name is now absent.
         v["SchemaVersion"] = v["schemaVersion"];
         v.erase("schemaVersion");
       },
       "missing field `schemaVersion`"},
      {"first missing in declared order",
       [](auto& v) {
         // Erased in the reverse of declared order, to show that the reported field depends on the
         // declaration and not on the order of removal.
         v.erase("label");
         v.erase("id");
       },
       "missing field `id`"},
      {"technical missing", [](auto& v) { v.erase("technical"); }, "missing field `technical`"},
      {"schemaVersion above u32", [](auto& v) { v["schemaVersion"] = 4294967296u; },
       "invalid value: integer `4294967296`, expected u32"},
      {"schemaVersion negative", [](auto& v) { v["schemaVersion"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {"schemaVersion floating", [](auto& v) { v["schemaVersion"] = 1.0; },
       "invalid type: floating point `1.0`, expected u32"},
      {"label not a string", [](auto& v) { v["label"] = 5; }, "invalid type: integer `5`, expected a string"},
      {"tags not a list", [](auto& v) { v["tags"] = "logo"; }, "invalid type: string \"logo\", expected a sequence"},
      {"tag not a string", [](auto& v) { v["tags"] = {1}; }, "invalid type: integer `1`, expected a string"},
      {"provenance as an array", [](auto& v) { v["provenance"] = {"a", "b", "c"}; },
       "invalid type: sequence, expected struct AssetProvenance"},
      {"origin null", [](auto& v) { v["origin"] = nullptr; }, "invalid type: null, expected struct AssetOrigin"},
      {"provenance member missing", [](auto& v) { v["provenance"].erase("source"); }, "missing field `source`"},
      {"checksum array too short", [](auto& v) { v["checksum"] = {"sha256"}; },
       "invalid length 1, expected struct AssetChecksum with 2 elements"},
      {"checksum array too long", [](auto& v) { v["checksum"] = {"sha256", "ab", "cd"}; },
       "invalid length 3, expected fewer elements in array"},
      {"collection frameCount negative",
       [](auto& v) { v["collection"] = {{"pattern", "p"}, {"frameCount", -1}, {"duplicateContentAllowed", false}}; },
       "invalid value: integer `-1`, expected u64"},
      {"collection frameCount fraction",
       [](auto& v) { v["collection"] = {{"pattern", "p"}, {"frameCount", 2.5}, {"duplicateContentAllowed", false}}; },
       "invalid type: floating point `2.5`, expected u64"},
      {"collection flag not boolean", [](auto& v) { v["collection"] = {"p", 3, "yes"}; },
       "invalid type: string \"yes\", expected a boolean"},
  };
  // EXPECT does not stop the loop, so one run reports each failing row, identified by its name.
  for (const Case& c : cases) EXPECT_EQ(value_error(c.edit), c.expected) << c.name;

  // The record itself has no array form. An empty array is therefore refused for its type, not for
  // its length, unlike a checksum array, whose items are counted.
  EXPECT_EQ(json::read_value<domain::AssetMetadata>(nlohmann::json::array()).error().message,
            "invalid type: sequence, expected struct AssetMetadata");
  EXPECT_EQ(json::read_value<domain::AssetMetadata>(nullptr).error().message,
            "invalid type: null, expected struct AssetMetadata");
}

// Counterpart of the error table: values at the edge of the allowed range and alternative shapes
// that must be accepted. Only acceptance is checked here, not what ends up in the record.
TEST(AssetMetadataTest, AcceptedFormsFromAValue) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
  };
  // 4294967295 and 18446744073709551615 are the largest u32 and u64, so both limits are inclusive.
  // `technical` may hold any JSON value, which is why null passes here while leaving the key out
  // is an error.
  const Case cases[] = {
      {"schemaVersion 0", [](auto& v) { v["schemaVersion"] = 0; }},
      {"schemaVersion u32 max", [](auto& v) { v["schemaVersion"] = 4294967295u; }},
      {"checksum as a two-element array", [](auto& v) { v["checksum"] = {"sha256", "ab12"}; }},
      {"collection as an array", [](auto& v) { v["collection"] = {"p", 18446744073709551615u, false}; }},
      {"technical null", [](auto& v) { v["technical"] = nullptr; }},
      {"empty lists", [](auto& v) { v["accountScopes"] = nlohmann::json::array(); }},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error(c.edit), "ok") << c.name;
}

TEST(AssetMetadataTest, DuplicatesAndPositionsFromText) {
  // A null still counts as an occurrence, so the second key is a duplicate although the first one
  // set nothing. The reader stops there, before it could complain about the missing required
  // fields.
  const auto duplicate = json::read_text<domain::AssetMetadata>(R"({"collection": null, "collection": null})");
  ASSERT_FALSE(duplicate);
  // Positions count bytes from 1 and name the last byte read: here the colon after the repeated key.
  EXPECT_EQ(duplicate.error().message, "duplicate field `collection` at line 1 column 34");

  const auto missing = json::read_text<domain::AssetMetadata>("{\n  \"label\": \"x\"\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `schemaVersion` at line 3 column 1");

  // An undeclared key given twice keeps its last value.
  std::string text(kSidecar);
  text.insert(text.find("\"_legacy\""), R"("_legacy": "first", )");
  EXPECT_EQ(read_sidecar(text).further.at("_legacy"), "kept");

  std::string surplus(kSidecar);
  surplus.replace(surplus.find(R"("extra": "dropped")"), 18, R"("extra": 1)");
  surplus.replace(surplus.find(R"({"algorithm": "sha256", "value": "ab12", "extra": 1})"), 51,
                  R"(["sha256", "ab12", "x"])");
  // The same surplus item is worded differently by source: read from a value it gives "invalid
  // length 3", read from text it gives "trailing characters", since the text reader stops at the
  // item without counting the rest.
  const auto trailing = json::read_text<domain::AssetMetadata>(surplus);
  ASSERT_FALSE(trailing);
  // The third item's opening quote: `  "checksum": ["sha256", "ab12", "x"],`.
  EXPECT_EQ(trailing.error().message, "trailing characters at line 17 column 34");

  const auto after = json::read_text<domain::AssetMetadata>(std::string(kSidecar) + " {}");
  ASSERT_FALSE(after);
  // The sidecar's closing brace stands alone on line 19; the second value opens two bytes later.
  EXPECT_EQ(after.error().message, "trailing characters at line 19 column 3");
}

// Null means "absent" for the optional members, which then disappear from the output. `technical`
// is not optional, so its null is data and must be written back.
TEST(AssetMetadataTest, NullOptionalsReadAsNoneAndAreLeftOutButNullTechnicalIsAValue) {
  std::string text(kSidecar);
  // 13 is the byte length of `"creator": ""`. The sample has neither `license` nor `landingUrl`,
  // so they are added as nulls to cover the other optional provenance members.
  text.replace(text.find(R"("creator": "")"), 13, R"("creator": null, "license": null, "landingUrl": null)");
  text.insert(text.find("\"_legacy\""), R"("collection": null, )");
  const auto technical = text.find(R"({"width")");
  // Replaces everything from the opening brace through the first closing brace. This works because
  // the sample's `technical` holds no nested object; one added there would end the cut too early.
  text.replace(technical, text.find('}', technical) + 1 - technical, "null");
  AssetMetadata record = read_sidecar(text);
  EXPECT_FALSE(record.collection);
  EXPECT_FALSE(record.provenance.creator);
  EXPECT_TRUE(record.technical.is_null());
  const std::string out = compact(record);
  // Searching for the bare word is enough, because nothing else in the sample contains it.
  EXPECT_EQ(out.find("collection"), std::string::npos);
  EXPECT_NE(out.find(R"("aliases":[],"technical":null,"provenance":)"), std::string::npos) << out;
  // `x-rev` directly after `licenseStatus` shows that `creator`, `license` and `landingUrl` were
  // all left out.
  EXPECT_NE(out.find(R"("provenance":{"sourceType":"original","source":"studio","licenseStatus":"owned","x-rev":2})"),
            std::string::npos);
}

// Nesting counts the record's own object as the first level.
std::string nested_sidecar(int levels) {
  // One bracket fewer than `levels`, since the record's object supplies the first: 127 levels need
  // 126 brackets. `levels` must be at least 1, because 0 would turn -1 into a huge unsigned
  // length.
  std::string technical(static_cast<std::size_t>(levels - 1), '[');
  technical += std::string(static_cast<std::size_t>(levels - 1), ']');
  std::string text(kSidecar);
  const auto at = text.find(R"({"width")");
  text.replace(at, text.find('}', at) + 1 - at, technical);
  return text;
}

// The limit is inclusive: 127 levels are read and 128 are refused. The error column follows from
// the layout: 15 bytes precede the first bracket, so the 127th bracket is at column 15 + 127 =
// 142.
TEST(AssetMetadataTest, DepthLimitCountsTheRecordAsTheFirstLevel) {
  EXPECT_TRUE(json::read_text<domain::AssetMetadata>(nested_sidecar(127)));
  const auto deep = json::read_text<domain::AssetMetadata>(nested_sidecar(128));
  ASSERT_FALSE(deep);
  // The 127th bracket after `  "technical": ` on line 14 opens the 128th level.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 14 column 142");
  // A record read at the limit still converts and writes.
  const AssetMetadata record = read_sidecar(nested_sidecar(127));
  EXPECT_TRUE(json::equal(json::to_value(record)["technical"], record.technical));
}

// The comparison starts from the writer's own output, not from the sample, because the first read
// already drops the checksum's `extra` and the first write reorders keys. From then on, reading
// and writing again must change nothing in either form.
TEST(AssetMetadataTest, TextRoundTripIsByteExactForOwnOutput) {
  const AssetMetadata record = read_sidecar();
  for (const json::Form form : {json::Form::compact, json::Form::pretty}) {
    std::string first;
    json::write_into(record, first, form);
    std::string second;
    json::write_into(read_sidecar(first), second, form);
    EXPECT_EQ(first, second);
  }
}

TEST(AssetMetadataTest, PrettyFileTextMatchesAnIndependentTwoSpaceWriter) {
  AssetMetadata record = read_sidecar();
  record.collection = domain::AssetCollection{"f_%03d.png", 3, false};
  // nlohmann's ordered_json keeps our member order; its dump(2) is the reference layout.
  const auto reference = nlohmann::ordered_json::parse(compact(record));
  // The file text is the two-space layout plus exactly one final newline, which `dump` does not
  // add.
  EXPECT_EQ(json::write_record_file_text(record), reference.dump(2) + "\n");

  std::string appended = "prefix:";
  // The last argument is the indent width for each level, not a starting offset: members get four
  // spaces while the closing brace stays at column one. The text already in the string is kept.
  json::write_into(record.checksum, appended, json::Form::pretty, 4);
  EXPECT_EQ(appended, "prefix:{\n    \"algorithm\": \"sha256\",\n    \"value\": \"ab12\"\n}");
}

TEST(AssetMetadataTest, ToValueHasTheWritersMembersAndOmissions) {
  AssetMetadata record = read_sidecar();
  // The sample already has no license; the reset makes the test independent of that. `creator` is
  // the contrast: it is present but empty, so it must survive as an empty string.
  record.provenance.license.reset();
  const json::Value value = json::to_value(record);
  EXPECT_EQ(value.size(), 17u);  // 15 declared without `collection`, 2 further keys
  EXPECT_FALSE(value.contains("collection"));
  EXPECT_FALSE(value["provenance"].contains("license"));
  EXPECT_EQ(value["provenance"]["creator"], "");
  EXPECT_FALSE(value["checksum"].contains("extra"));
  // 1.0 must keep its floating kind on the way through, or it would later be written as the
  // integer 1.
  EXPECT_TRUE(value["technical"]["ratio"].is_number_float());
}

// Each row edits a copy of the record and states whether it still equals the original. Order
// matters in lists such as `tags` but not among the keys of an object.
TEST(AssetMetadataTest, EqualityByKind) {
  const AssetMetadata base = read_sidecar();
  struct Case {
    const char* name;
    std::function<void(AssetMetadata&)> edit;
    bool equal;
  };
  // Numbers must match in kind as well as in amount: 1 against 1.0 and 640 against 640.0 count as
  // different here, whereas nlohmann's own `==` would call them equal. Absent and empty are also
  // kept apart, for `creator` as well as for a default-constructed collection.
  const Case cases[] = {
      {"copy", [](AssetMetadata&) {}, true},
      {"technical keys in another order",
       [](AssetMetadata& m) {
         m.technical = nlohmann::json::parse(R"({"ratio": 1.0, "offset": -3, "width": 640, "height": 480})");
       },
       true},
      {"integer for floating", [](AssetMetadata& m) { m.technical["ratio"] = 1; }, false},
      {"unsigned for negative kind", [](AssetMetadata& m) { m.technical["width"] = 640.0; }, false},
      {"technical null", [](AssetMetadata& m) { m.technical = nullptr; }, false},
      {"tags reordered", [](AssetMetadata& m) { std::swap(m.tags[0], m.tags[1]); }, false},
      {"creator absent instead of empty", [](AssetMetadata& m) { m.provenance.creator.reset(); }, false},
      {"provenance further key changed", [](AssetMetadata& m) { m.provenance.further["x-rev"] = 3; }, false},
      {"origin further key removed", [](AssetMetadata& m) { m.origin.further.clear(); }, false},
      {"collection present on one side", [](AssetMetadata& m) { m.collection = domain::AssetCollection{}; }, false},
      {"further value of another kind", [](AssetMetadata& m) { m.further["zNote"]["b"] = 1.0; }, false},
      {"checksum value", [](AssetMetadata& m) { m.checksum.value = "cd"; }, false},
  };
  for (const Case& c : cases) {
    AssetMetadata other = domain::copy_asset_metadata(base);
    c.edit(other);
    EXPECT_EQ(json::equal(base, other), c.equal) << c.name;
  }
  // The table compares a null `technical` only with an object, so this adds the case where both
  // sides are null.
  AssetMetadata null_a = base;
  null_a.technical = nullptr;
  AssetMetadata null_b = base;
  null_b.technical = nullptr;
  EXPECT_TRUE(json::equal(null_a, null_b));
}

// Edits the copy at three depths: inside a JSON value, in a nested record's map and in the
// record's own map. If any of them shared storage with the original, one of the checks on `base`
// would fail.
TEST(AssetMetadataTest, CopiesAreIndependent) {
  const AssetMetadata base = read_sidecar();
  AssetMetadata copy = domain::copy_asset_metadata(base);
  copy.technical["width"] = 1;
  copy.provenance.further["x-rev"] = 9;
  copy.further.clear();
  EXPECT_EQ(base.technical["width"], 640);
  EXPECT_EQ(base.provenance.further.at("x-rev"), 2);
  EXPECT_EQ(base.further.size(), 2u);
}

// The record writes its metadata members first and its own paths and version after them. Unlike
// optionals inside the metadata, an empty `preview_path` or `metadata_version` is written as null
// and not left out.
TEST(AssetRecordTest, WritesComputedMembersLastWithNullsAndKeepsAShadowingFurtherKey) {
  domain::AssetRecord record{read_sidecar(), std::nullopt, "/root/public/image/logo-main.png.asset.json", std::nullopt};
  record.metadata.further.clear();
  // This further key has the same name as a computed member. The writer does not merge the two, so
  // the name appears twice, and the order decides which one a last-wins reader sees.
  record.metadata.further.emplace("previewPath", "stale");
  std::string out;
  domain::write_asset_record(record, out);
  const std::string tail = R"("checksum":{"algorithm":"sha256","value":"ab12"},"previewPath":"stale",)"
                           R"("previewPath":null,"metadataPath":"/root/public/image/logo-main.png.asset.json",)"
                           R"("metadataVersion":null})";
  // Without this guard a shorter output would make the subtraction below wrap around, and `substr`
  // would throw instead of reporting a mismatch.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // A reader that keeps the last occurrence sees the record's own member.
  EXPECT_TRUE(nlohmann::json::parse(out)["previewPath"].is_null());

  record.preview_path = "/root/public/image/logo-main.png";
  record.metadata_version = "00ff";
  out.clear();
  domain::write_asset_record(record, out);
  EXPECT_TRUE(
      out.ends_with(R"("previewPath":"/root/public/image/logo-main.png",)"
                    R"("metadataPath":"/root/public/image/logo-main.png.asset.json","metadataVersion":"00ff"})"));
}

// Whether a nested record accepts an array goes together with what it does with undeclared keys:
// checksum and collection can be read from arrays and drop such keys, while origin keeps them and
// accepts only an object.
TEST(AssetNestedReadersTest, ArrayFormsAndDroppedKeys) {
  EXPECT_EQ(json::read_text<domain::AssetChecksum>(R"(["sha256", "ab"])").value(),
            (domain::AssetChecksum{"sha256", "ab"}));
  EXPECT_EQ(
      json::read_text<domain::AssetCollection>(R"({"pattern": "p", "frameCount": 2, "duplicateContentAllowed": true,
                                                   "bounds": [1, 2]})")
          .value(),
      (domain::AssetCollection{"p", 2, true}));
  const auto short_collection = json::read_value<domain::AssetCollection>(nlohmann::json::array({"p", 2}));
  EXPECT_EQ(short_collection.error().message, "invalid length 2, expected struct AssetCollection with 3 elements");
  const auto origin = json::read_text<domain::AssetOrigin>(R"({"account": "a", "episodeIds": [], "k": 1, "k": 2})");
  ASSERT_TRUE(origin);
  // A repeated undeclared key is not an error, unlike a repeated declared one; the later value, 2,
  // replaces the 1.
  EXPECT_EQ(origin->further.at("k"), 2);
  EXPECT_EQ(
      json::read_value<domain::AssetOrigin>(nlohmann::json::array({"a", nlohmann::json::array()})).error().message,
      "invalid type: sequence, expected struct AssetOrigin");
  std::string out;
  // The array form exists only for input. The writer produces an object with named members
  // whatever shape was read.
  json::write_into(*json::read_text<domain::AssetCollection>(R"(["p", 0, false])"), out);
  EXPECT_EQ(out, R"({"pattern":"p","frameCount":0,"duplicateContentAllowed":false})");
}

}  // namespace
