/*
 * Exercises the metadata schema compiler and evaluator with schemas and values given as JSON text
 * or built in code. The helper check() takes a pair of texts through compile, the number tokens
 * and validate_metadata_value, then reduces the issues to Found entries that tests compare as
 * whole ordered lists. Tests that need counts, work figures or a smaller budget call SchemaChecker
 * or evaluate_schema directly and read the SchemaCheck they return. Tables of cases run in a loop
 * that streams the schema or a name into the failure message. Generated schemas reach the limits
 * on patterns, nesting, references and work.
 */
#include "library/schema/metadata_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "library/json_file.h"
#include "library/schema/metadata_schema_parts.h"
#include "library/schema/tests/schema_fixtures.h"
#include "library/tests/fixture_library.h"

namespace library {
namespace {

json::Value parsed(std::string_view text) { return parse_json_text(text).value(); }

// The parts of an issue that differ from test to test. The code, the path and the fixed opening
// phrase of the message are the same for each issue, so check() verifies them itself and leaves
// them out here.
struct Found {
  // The JSON Pointer of the violation, or "(none)" when the issue has no field, which no real
  // pointer can equal because pointers here begin with a slash.
  std::string field;
  std::string detail;
  // The value's own "id" when that is a text. A missing id, or one such as 7, leaves it empty.
  std::optional<std::string> asset_id;
  friend bool operator==(const Found&, const Found&) = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print a Found when a
// comparison fails; without it the failure would show raw bytes.
void PrintTo(const Found& found, std::ostream* out) {
  *out << found.field << " " << found.detail << " " << found.asset_id.value_or("(no id)");
}

// The schema and the value as their texts write them.
std::vector<Found> check(std::string_view schema, std::string_view value) {
  // The schema's text goes in beside its parsed form so that bounds can be compared and quoted
  // with the digits they were written with.
  auto compiled = MetadataSchema::compile(parsed(schema), schema);
  EXPECT_TRUE(compiled) << compiled.error();
  std::vector<domain::ValidationIssue> issues;
  const json::Value instance = parsed(value);
  // Built from the same text as `instance`, so the number tokens belong to that very value. They
  // carry digits that a double would lose, such as the last one of 18446744073709551617. The call
  // below takes their address, so they have to stay alive until it returns.
  const NumberTokens numbers = NumberTokens::of(value, instance);
  validate_metadata_value(*compiled, instance, "/r/public/catalog.json", issues, &numbers);
  std::vector<Found> out;
  for (const auto& found : issues) {
    EXPECT_EQ(found.code, "metadata_schema_invalid");
    EXPECT_EQ(found.path, "/r/public/catalog.json");
    constexpr std::string_view prefix = "メタデータが asset.schema.json に違反しています: ";
    // The detail after the phrase is compared whole by each test, so the phrase and the detail
    // together are the whole message.
    const std::string detail = found.message.substr(std::min(prefix.size(), found.message.size()));
    EXPECT_EQ(found.message, std::string(prefix) + detail);
    out.push_back({found.field.value_or("(none)"), detail, found.asset_id});
  }
  return out;
}

const std::string_view not_permitted = "Value type not permitted by 'type' constraint.";
const std::string_view false_schema = "Value not permitted: the schema at this place is `false`.";

// Pins down three things at once: where a violation points, how often it is reported and in which
// order. The order matters because the vectors are compared element by element.
TEST(MetadataSchema, OneIssuePerViolationAtItsPointer) {
  const std::string_view schema = R"({
    "type": "object",
    "required": ["label", "checksum"],
    "properties": {
      "tags": {"type": "array", "items": {"type": "string"}},
      "checksum": {"type": "object", "required": ["value"]},
      "a/b~c": {"type": "array", "items": [{"type": "string"}, {"type": "object", "required": ["x/y"]}]},
      "kind": {"anyOf": [{"type": "string"}, {"type": "integer"}]}
    }
  })";
  // Violations inside members come first, by member name (checksum before tags), and the object's
  // own missing names follow, so /label is last. A missing member is reported at the place it
  // would have had, as /checksum/value shows.
  EXPECT_EQ(check(schema, R"({"id": "logo", "tags": ["a", "b", 3], "checksum": {}})"),
            (std::vector<Found>{{"/checksum/value", "Missing required property 'value'.", "logo"},
                                {"/tags/2", std::string(not_permitted), "logo"},
                                {"/label", "Missing required property 'label'.", "logo"}}));
  // In a JSON Pointer "~" is written "~0" and "/" is written "~1", so member "a/b~c" becomes
  // a~1b~0c and the missing "x/y" becomes x~1y. The 1 between them is the index of the empty
  // object, which the second schema of the `items` list governs.
  EXPECT_EQ(check(schema, R"({"label": "", "checksum": {"value": ""}, "a/b~c": ["s", {}]})"),
            (std::vector<Found>{{"/a~1b~0c/1/x~1y", "Missing required property 'x/y'.", std::nullopt}}));
  // anyOf: the violations of every alternative, without the roll-up of the constraint itself.
  EXPECT_EQ(check(schema, R"({"id": 7, "label": "", "checksum": {"value": ""}, "kind": true})"),
            (std::vector<Found>{{"/kind", std::string(not_permitted), std::nullopt},
                                {"/kind", std::string(not_permitted), std::nullopt}}));
  // The whole value is shown as "/". Only `type` fails: `required` and `properties` apply to
  // objects and say nothing about a number.
  EXPECT_EQ(check(schema, "5"), (std::vector<Found>{{"/", std::string(not_permitted), std::nullopt}}));
  EXPECT_EQ(check(schema, R"({"label": "", "checksum": {"value": ""}})"), std::vector<Found>{});
}

// Guards the fixture itself: other tests build on this schema and these records, so a mismatch
// between the two should show up here first.
TEST(MetadataSchema, TheFixtureSchemaPassesAValidRecord) {
  auto compiled = MetadataSchema::compile(parsed(testing::asset_schema_text));
  ASSERT_TRUE(compiled) << compiled.error();
  std::vector<domain::ValidationIssue> issues;
  const auto record = testing::FixtureLibrary::single("logo", "image", "logo.png");
  // Called without number tokens, since this record is built in code and has no source text to
  // take them from.
  validate_metadata_value(*compiled, json::to_value(record), "/r/x", issues);
  // The streamed operand is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(issues.empty()) << issues.front().message;
}

TEST(MetadataSchema, DialectsAndDocumentsItCannotCompile) {
  // The two accepted dialect names differ in scheme and ending: http with a closing "#" here,
  // https without one below.
  EXPECT_TRUE(MetadataSchema::compile(parsed(R"({"$schema": "http://json-schema.org/draft-04/schema#",
                                                 "properties": {"a": {"type": "string"}}})")));
  EXPECT_TRUE(MetadataSchema::compile(parsed(R"({"$schema": "https://json-schema.org/draft-07/schema"})")));
  EXPECT_EQ(MetadataSchema::compile(parsed(R"({"$schema": 4})")).error(), "$schema is not a string");
  // A reference to another document is never fetched.
  EXPECT_FALSE(MetadataSchema::compile(parsed(R"({"$ref": "https://example.com/other.json"})")));
  EXPECT_FALSE(MetadataSchema::compile(parsed(R"({"type": 5})")));
}

// One violating instance per keyword of draft 7, each found once, at the instance it concerns.
TEST(MetadataSchema, EveryKeywordReportsEachViolationOnceAtItsInstance) {
  // Expected results are whole lists, so a case fails on an extra or repeated finding as well as
  // on a missing one. An empty list means the value passes.
  struct Case {
    std::string_view schema;
    std::string_view value;
    std::vector<Found> found;
  };
  const std::optional<std::string> none;
  // Lengths count characters, not bytes: "ロゴ" is 2 characters but 6 bytes of UTF-8, so minLength 3
  // must refuse it. The "$" of a pattern matches only at the very end, so "abc\n" fails ^[a-z]+$.
  // In [1, "a", 1.0, "a", 2] the numbers 1 and 1.0 are equal, which gives the pairs #0/#2 and
  // #1/#3. A failed oneOf reports itself when several alternatives match, but the violations of
  // the alternatives when none does.
  const Case cases[] = {
      {R"({"type": "string"})", "5", {{"/", std::string(not_permitted), none}}},
      {R"({"properties": {"n": {"type": "integer"}}})", R"({"n": 1.5})", {{"/n", std::string(not_permitted), none}}},
      {R"({"properties": {"k": {"enum": ["a", "b"]}}})",
       R"({"k": "c"})",
       {{"/k", "Failed to match against any enum values.", none}}},
      {R"({"properties": {"k": {"const": 1}}})",
       R"({"k": 2})",
       {{"/k", "Failed to match expected value set by 'const' constraint.", none}}},
      {R"({"properties": {"k": {"multipleOf": 5}}})",
       R"({"k": 12})",
       {{"/k", "Value should be a multiple of 5", none}}},
      {R"({"properties": {"k": {"multipleOf": 5}}})",
       R"({"k": 10.5})",
       {{"/k", "Value should be a multiple of 5", none}}},
      {R"({"properties": {"k": {"multipleOf": 0.5}}})",
       R"({"k": 0.75})",
       {{"/k", "Value should be a multiple of 0.5", none}}},
      {R"({"properties": {"k": {"maximum": 3}}})",
       R"({"k": 4})",
       {{"/k", "Expected number less than or equal to 3", none}}},
      {R"({"properties": {"k": {"exclusiveMaximum": 3}}})",
       R"({"k": 3})",
       {{"/k", "Expected number less than 3", none}}},
      {R"({"properties": {"k": {"minimum": 3}}})",
       R"({"k": 2})",
       {{"/k", "Expected number greater than or equal to 3", none}}},
      {R"({"properties": {"k": {"exclusiveMinimum": 3}}})",
       R"({"k": 3})",
       {{"/k", "Expected number greater than 3", none}}},
      {R"({"properties": {"k": {"maxLength": 2}}})",
       R"({"k": "ロゴ素材"})",
       {{"/k", "String should be no more than 2 characters in length.", none}}},
      {R"({"properties": {"k": {"minLength": 3}}})",
       R"({"k": "ロゴ"})",
       {{"/k", "String should be no fewer than 3 characters in length.", none}}},
      {R"({"properties": {"k": {"pattern": "^[a-z]+$"}}})",
       R"({"k": "abc\n"})",
       {{"/k", "Failed to match regex specified by 'pattern' constraint.", none}}},
      {R"({"properties": {"k": {"format": "date"}}})",
       R"({"k": "2026-02-30"})",
       {{"/k", "String should be a valid date", none}}},
      {R"({"properties": {"k": {"format": "time"}}})",
       R"({"k": "24:00:00Z"})",
       {{"/k", "String should be a valid time", none}}},
      {R"({"properties": {"k": {"format": "date-time"}}})",
       R"({"k": "2026-12-16 10:00:00Z"})",
       {{"/k", "String should be a valid date-time", none}}},
      {R"({"properties": {"t": {"items": {"type": "string"}}}})",
       R"({"t": ["a", 1, "b", 2]})",
       {{"/t/1", std::string(not_permitted), none}, {"/t/3", std::string(not_permitted), none}}},
      {R"({"properties": {"t": {"items": [{"type": "string"}, {"type": "integer"}]}}})",
       R"({"t": [1, 2, 3]})",
       {{"/t/0", std::string(not_permitted), none}}},
      // One item too many is one violation; two are two.
      {R"({"items": [{}], "additionalItems": false})",
       "[1, 2]",
       {{"/1", "Array contains more items than allowed by items constraint (1).", none}}},
      {R"({"items": [{}], "additionalItems": false})",
       "[1, 2, 3]",
       {{"/1", "Array contains more items than allowed by items constraint (1).", none},
        {"/2", "Array contains more items than allowed by items constraint (1).", none}}},
      {R"({"items": [{}], "additionalItems": {"type": "string"}})",
       R"([1, "a", 2])",
       {{"/2", std::string(not_permitted), none}}},
      {R"({"maxItems": 1})", "[1, 2]", {{"/", "Array should contain no more than 1 elements.", none}}},
      {R"({"minItems": 3})", "[1, 2]", {{"/", "Array should contain no fewer than 3 elements.", none}}},
      {R"({"properties": {"t": {"uniqueItems": true}}})",
       R"({"t": [1, "a", 1.0, "a", 2]})",
       {{"/t", "Elements at indexes #0 and #2 violate uniqueness constraint.", none},
        {"/t", "Elements at indexes #1 and #3 violate uniqueness constraint.", none}}},
      {R"({"contains": {"type": "string"}})",
       "[1, 2]",
       {{"/", "No item matches the subschema of the 'contains' constraint.", none}}},
      {R"({"maxProperties": 1})",
       R"({"a": 1, "b": 2})",
       {{"/", "Object should have no more than 1 properties.", none}}},
      {R"({"minProperties": 2})", R"({"a": 1})", {{"/", "Object should have no fewer than 2 properties.", none}}},
      {R"({"required": ["a", "b/c"]})",
       "{}",
       {{"/a", "Missing required property 'a'.", none}, {"/b~1c", "Missing required property 'b/c'.", none}}},
      {R"({"patternProperties": {"^x-": {"type": "string"}}})",
       R"({"x-a": 1, "y": 2, "x-b": "s"})",
       {{"/x-a", std::string(not_permitted), none}}},
      // Every unexpected member, each at its own place.
      {R"({"properties": {"id": {}}, "additionalProperties": false})",
       R"({"id": "a", "extra": 1, "more": 2})",
       {{"/extra",
         "Object contains a property that could not be validated using 'properties' or 'additionalProperties' "
         "constraints: 'extra'.",
         "a"},
        {"/more",
         "Object contains a property that could not be validated using 'properties' or 'additionalProperties' "
         "constraints: 'more'.",
         "a"}}},
      {R"({"properties": {"id": {}}, "patternProperties": {"^x": {}}, "additionalProperties": {"type": "string"}})",
       R"({"id": 1, "xa": 1, "b": 2, "c": "s"})",
       {{"/b", std::string(not_permitted), none}}},
      {R"({"dependencies": {"a": ["b", "c"]}})",
       R"({"a": 1, "c": 2})",
       {{"/b", "Missing dependency 'b' of property 'a'.", none}}},
      {R"({"dependencies": {"a": {"required": ["b"]}}})",
       R"({"a": 1})",
       {{"/b", "Missing required property 'b'.", none}}},
      {R"({"propertyNames": {"maxLength": 3}})",
       R"({"abc": 1, "abcd": 2, "ab~/cd": 3})",
       {{"/abcd", "Property name 'abcd': String should be no more than 3 characters in length.", none},
        {"/ab~0~1cd", "Property name 'ab~/cd': String should be no more than 3 characters in length.", none}}},
      {R"({"definitions": {"o": {"type": "object", "propertyNames": {"maxLength": 3}}},
           "properties": {"x": {"$ref": "#/definitions/o"}}})",
       R"({"x": {"ab": 1, "abcd": 2}})",
       {{"/x/abcd", "Property name 'abcd': String should be no more than 3 characters in length.", none}}},
      {R"({"if": {"required": ["a"]}, "then": {"required": ["b"]}, "else": {"required": ["c"]}})",
       R"({"a": 1})",
       {{"/b", "Missing required property 'b'.", none}}},
      {R"({"if": {"required": ["a"]}, "then": {"required": ["b"]}, "else": {"required": ["c"]}})",
       "{}",
       {{"/c", "Missing required property 'c'.", none}}},
      {R"({"allOf": [{"minLength": 2}, {"maxLength": 0}]})",
       R"("a")",
       {{"/", "String should be no fewer than 2 characters in length.", none},
        {"/", "String should be no more than 0 characters in length.", none}}},
      {R"({"anyOf": [{"minLength": 2}, {"type": "integer"}]})",
       R"("a")",
       {{"/", "String should be no fewer than 2 characters in length.", none},
        {"/", std::string(not_permitted), none}}},
      {R"({"oneOf": [{"type": "string"}, {"maxLength": 3}]})",
       R"("a")",
       {{"/", "Failed to validate against exactly one child schema.", none}}},
      {R"({"oneOf": [{"type": "integer"}, {"type": "null"}]})",
       R"("a")",
       {{"/", std::string(not_permitted), none}, {"/", std::string(not_permitted), none}}},
      {R"({"not": {"type": "string"}})",
       R"("a")",
       {{"/", "Target should not validate against schema specified in 'not' constraint.", none}}},
      {R"({"definitions": {"slug": {"pattern": "^[a-z]+$"}}, "properties": {"id": {"$ref": "#/definitions/slug"}}})",
       R"({"id": "A"})",
       {{"/id", "Failed to match regex specified by 'pattern' constraint.", "A"}}},
      // A `false` subschema permits nothing where it applies.
      {"false", R"({"id": "a"})", {{"/", std::string(false_schema), "a"}}},
      {R"({"properties": {"label": false}})", R"({"label": "x"})", {{"/label", std::string(false_schema), none}}},
      {R"({"properties": {"tags": {"items": false}}})",
       R"({"tags": ["a", "b"]})",
       {{"/tags/0", std::string(false_schema), none}, {"/tags/1", std::string(false_schema), none}}},
      {R"({"properties": {"tags": {"items": [false]}}})",
       R"({"tags": ["a"]})",
       {{"/tags/0", std::string(false_schema), none}}},
      {R"({"properties": {"tags": {"items": [false]}}})", R"({"tags": []})", {}},
      {R"({"allOf": [true, false]})", "1", {{"/", std::string(false_schema), none}}},
      {R"({"anyOf": [false, {"type": "string"}]})",
       "1",
       {{"/", std::string(false_schema), none}, {"/", std::string(not_permitted), none}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.schema, c.value), c.found) << c.schema << " on " << c.value;
  }
}

// The id pattern repeats a group once per hyphen, so a matcher that recursed for each repetition
// would need a stack as deep as the text is long.
TEST(MetadataSchema, LongValuesAreMatchedWithoutExhaustingTheStack) {
  const std::string_view schema = R"({
    "properties": {
      "id": {"type": "string", "pattern": "^[a-z0-9]+(-[a-z0-9]+)*$"},
      "description": {"type": "string", "pattern": "^[^<>]*$"}
    }
  })";
  std::string id;
  // Gives 50,000 times "a-", and the "b" added below completes the last group, so the id is valid
  // and 100,001 characters long.
  for (int i = 0; i < 50'000; ++i) id += "a-";
  id += "b";
  const std::string description(100'000, 'x');
  // Writing through the JSON writer leaves quoting and escaping to it, whatever the two texts
  // hold.
  auto value = [](const std::string& slug, const std::string& text) {
    return json::write(json::Value{{"id", slug}, {"description", text}});
  };
  EXPECT_EQ(check(schema, value(id, description)), std::vector<Found>{});
  // Each text is spoiled only at its last character, so the matcher has to go through the whole
  // text before it can refuse. A closing hyphen has no letter or digit after it, and "<" is
  // excluded from descriptions. The asset id in both findings is the refused id itself.
  EXPECT_EQ(check(schema, value(id + "-", description + "<")),
            (std::vector<Found>{{"/description", "Failed to match regex specified by 'pattern' constraint.", id + "-"},
                                {"/id", "Failed to match regex specified by 'pattern' constraint.", id + "-"}}));
}

TEST(MetadataSchema, AMatchThatStopsAtTheMatchersLimitsIsAViolationOfItsMember) {
  // The pattern ^(a+)+$ can split 40 letters into groups in 2^39 ways, and the final "!" makes
  // each of them fail. A backtracking matcher therefore reaches its limit long before it has an
  // answer.
  const std::string runaway = std::string(40, 'a') + "!";
  // The same text serves as the value of "id" and as a member name, so one document covers both
  // `pattern` and `patternProperties`.
  const std::string value = json::write(json::Value{{"id", runaway}, {runaway, 1}});
  // A match without an answer counts as a violation and not as a pass. The message names the
  // limit, which sets it apart from an ordinary mismatch.
  EXPECT_EQ(check(R"({"properties": {"id": {"pattern": "^(a+)+$"}}})", value),
            (std::vector<Found>{{"/id",
                                 "Could not match regex specified by 'pattern' constraint within the matcher's limits "
                                 "(U_REGEX_TIME_OUT).",
                                 runaway}}));
  // Here the pattern is run on the member names. "id" is refused at once, while the long name hits
  // the limit and is reported at its own pointer.
  EXPECT_EQ(check(R"({"patternProperties": {"^(a+)+$": {}}})", value),
            (std::vector<Found>{{"/" + runaway,
                                 "Could not match property name against pattern '^(a+)+$' within the matcher's "
                                 "limits (U_REGEX_TIME_OUT).",
                                 runaway}}));
}

// What compiling refuses, with the compiler's text (placed after "をコンパイルできません: ").
TEST(MetadataSchema, SchemasThatWouldEndTheCompilerOrTheChecksDoNotCompile) {
  // Each definition applies the next one at the same place of the value, 200 deep.
  std::string chain = R"({"$ref": "#/definitions/d0", "definitions": {)";
  // Each link costs two levels, the definition and its allOf/0. With the root as level 1, d0 is
  // level 2 and d63/allOf/0 is level 3 + 2 * 63 = 129, the first past the limit of 128, which is
  // why the expected error names that place.
  for (int i = 0; i < 200; ++i) {
    chain += "\"d" + std::to_string(i) + "\": {\"allOf\": [{\"$ref\": \"#/definitions/d" + std::to_string(i + 1) +
             "\"}]},";
  }
  chain += R"("d200": {}}})";
  // A chain of 40 definitions (81 levels at one place), reached first from the top and then again
  // from 61 levels down.
  std::string twice = R"({"allOf": [{"$ref": "#/definitions/d0"}, {"$ref": "#/definitions/e0"}],
                          "definitions": {)";
  // Appends one definition that applies `next` through `not`, so a link again costs two levels at
  // the same place of the value.
  auto link = [&](const std::string& name, int i, const std::string& next) {
    twice += "\"" + name + std::to_string(i) + "\": {\"not\": {\"$ref\": \"#/definitions/" + next + "\"}},";
  };
  for (int i = 0; i < 40; ++i) link("d", i, "d" + std::to_string(i + 1));
  // The last link of the e-chain leads into d0. The first route has the root and allOf/0 above the
  // 81 levels of the d-chain, 83 together, which is allowed. The second has the root, allOf/1 and
  // 60 levels of e's above it, 62 + 81 = 143, which is not. Passing over d0 because it was already
  // visited would miss this.
  for (int i = 0; i < 30; ++i) link("e", i, i + 1 < 30 ? "e" + std::to_string(i + 1) : "d0");
  twice += R"("d40": {}}})";
  // Each definition names the next one twice: 2^30 subschemas once written out.
  std::string doubling = R"({"$ref": "#/definitions/d0", "definitions": {)";
  // Counting from the end, d30 is 1 subschema and each definition before it is 3 plus twice the
  // next: 5, 13, 29 and so on. d16 comes to 65,533 and d15 to 131,069, so d15 is the first above
  // 100,000 and the one the error names.
  for (int i = 0; i < 30; ++i) {
    const std::string next = "{\"$ref\": \"#/definitions/d" + std::to_string(i + 1) + "\"}";
    doubling += "\"d" + std::to_string(i) + "\": {\"allOf\": [" + next + ", " + next + "]},";
  }
  doubling += R"("d30": {}}})";
  // The shared ending of the cycle errors. The table puts the two places of each cycle in front of
  // it.
  const std::string cyclic =
      " at the same place of the value, without descending into a member or an item: cyclic "
      "references are not supported";
  // Patterns whose compiling would take gigabytes: one too long, or too many together.
  const std::string long_pattern(4'097, '.');
  std::string many_patterns = R"({"properties": {)";
  // Each pattern of 4,000 bytes is allowed by itself. Eight come to 32,000 and the ninth makes
  // 36,000, above the total of 32,768. Each uses its own letter, so no two patterns are equal.
  for (int i = 0; i < 9; ++i) {
    many_patterns += std::string(i ? "," : "") + "\"p" + std::to_string(i) + "\": {\"pattern\": \"" +
                     std::string(4'000, static_cast<char>('a' + i)) + "\"}";
  }
  many_patterns += "}}";
  // Pairs of a schema and the full error text expected for it. The cycles pass through $ref,
  // allOf, anyOf, not, if and dependencies, which apply a subschema to the same value without
  // descending. A divisor given as text, such as "5", is refused even though its digits would make
  // a valid number. Draft 3 has its own row because it calls the keyword divisibleBy.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"properties": {"id": {"pattern": ")" + long_pattern + R"("}}})",
       "the pattern at #/properties/id/pattern is 4097 bytes long; a pattern may have at most 4096"},
      {R"({"patternProperties": {")" + long_pattern + R"(": {}}})",
       "the pattern at #/patternProperties/" + long_pattern + " is 4097 bytes long; a pattern may have at most 4096"},
      {many_patterns, "the schema's patterns come to more than 32768 bytes (at #/properties/p0/pattern)"},
      // Cycles that come back to the same place of the value: the evaluation would never end.
      {R"({"$ref": "#"})", "the subschema at # leads back to #" + cyclic},
      {R"({"$ref": "#/definitions/a", "definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"$ref": "#/definitions/a"}}})",
       "the subschema at #/definitions/b leads back to #/definitions/a" + cyclic},
      {R"({"allOf": [{"$ref": "#/definitions/a"}], "definitions": {"a": {"anyOf": [{"not": {"$ref": "#/definitions/a"}}]}}})",
       "the subschema at #/definitions/a/anyOf/0/not leads back to #/definitions/a" + cyclic},
      {R"({"if": {"$ref": "#"}})", "the subschema at #/if leads back to #" + cyclic},
      {R"({"dependencies": {"a": {"$ref": "#"}}})", "the subschema at #/dependencies/a leads back to #" + cyclic},
      {chain,
       "subschemas nest deeper than 128 levels at one place of the value (references followed included) at "
       "#/definitions/d63/allOf/0"},
      {twice,
       "subschemas nest deeper than 128 levels at one place of the value (references followed included) at "
       "#/definitions/d0"},
      {doubling,
       "the schema comes to more than 100000 subschemas at one place of the value once its references are "
       "followed (at #/definitions/d15)"},
      {R"({"properties": {"a": {"$ref": "#/definitions/missing"}}})",
       "$ref `#/definitions/missing` at #/properties/a/$ref names nothing in the schema"},
      {R"({"properties": {"a": {"$ref": "#definitions"}}})",
       "$ref `#definitions` at #/properties/a/$ref names nothing in the schema"},
      {R"({"properties": {"a": {"$ref": "#/properties/a/$ref"}}})",
       "$ref `#/properties/a/$ref` at #/properties/a/$ref names no schema"},
      {R"({"properties": {"a": {"$ref": "other.json#/a"}}})",
       "$ref `other.json#/a` at #/properties/a/$ref names another document; only references into this schema are "
       "followed"},
      {R"({"$id": "http://example.com/root.json", "properties": {"a": {"$ref": "other.json"}}})",
       "$ref `other.json` at #/properties/a/$ref names another document; only references into this schema are "
       "followed"},
      {R"({"properties": {"a": {"$ref": 5}}})", "$ref at #/properties/a/$ref must be a text"},
      {R"({"properties": {"id": {"type": "string", "pattern": "(["}}})",
       "pattern `([` at #/properties/id/pattern is not a regular expression this program can run: "
       "U_REGEX_MISSING_CLOSE_BRACKET at offset 2"},
      {R"({"patternProperties": {"a{2,1}": {}}})",
       "pattern `a{2,1}` at #/patternProperties/a{2,1} is not a regular expression this program can run: "
       "U_REGEX_MAX_LT_MIN at offset 6"},
      {R"({"properties": {"n": {"multipleOf": 0}}})",
       "multipleOf at #/properties/n/multipleOf must be a number greater than 0"},
      {R"({"multipleOf": "0"})", "multipleOf at #/multipleOf must be a number greater than 0"},
      {R"({"multipleOf": "5"})", "multipleOf at #/multipleOf must be a number greater than 0"},
      {R"({"$schema": "http://json-schema.org/draft-03/schema#", "divisibleBy": "0"})",
       "divisibleBy at #/divisibleBy must be a number greater than 0"},
      {R"({"multipleOf": -2})", "multipleOf at #/multipleOf must be a number greater than 0"},
  };
  for (const auto& [schema, error] : cases) {
    auto compiled = MetadataSchema::compile(parsed(schema));
    // An assertion, not an expectation: error() below may be read only when compiling has failed.
    ASSERT_FALSE(compiled) << schema;
    EXPECT_EQ(compiled.error(), error) << schema;
  }
}

// One case per way the check once disagreed with draft 7 (the system's copy of the official suite
// predates most of them).
TEST(MetadataSchema, Draft7MeaningsTheSuiteOnceFoundWrong) {
  // Only the verdict is compared here, not the findings, since these cases are about what a
  // keyword means.
  struct Case {
    std::string_view schema;
    std::string_view value;
    bool valid;
  };
  // In doubles 0.3 / 0.1 is 2.9999999999999996, so exact decimals are needed to accept 0.3 as a
  // multiple of 0.1. 9007199254740993 is 2^53 + 1, which a double rounds to 2^53, and the bounds
  // at 2^53 would then give the wrong answer. 15:59:60-08:00 is 23:59:60 in UTC and so a possible
  // leap second, while 22:59:60Z is not. With propertyNames referring to "#", the recursion ends
  // after one step because a name is a text and has no members.
  const Case cases[] = {
      // Integral floats are integers, whatever their form or size.
      {R"({"type": "integer"})", "1.0", true},
      {R"({"type": "integer"})", "-0", true},
      {R"({"type": "integer"})", "1e2", true},
      {R"({"type": "integer"})", "12345678901234567890123456789012345678901234567890", true},
      {R"({"type": "integer"})", "1.5", false},
      // Counts written as floats.
      {R"({"maxLength": 2.0})", R"("abc")", false},
      {R"({"minItems": 1.0})", "[]", false},
      {R"({"minItems": 1.0})", "[1]", true},
      // References by `$id`, plain-name fragments and relative URIs inside one document.
      {R"({"allOf": [{"$ref": "#foo"}], "definitions": {"A": {"$id": "#foo", "type": "integer"}}})", "1", true},
      {R"({"allOf": [{"$ref": "#foo"}], "definitions": {"A": {"$id": "#foo", "type": "integer"}}})", R"("a")", false},
      {R"({"$id": "http://localhost:1234/root", "allOf": [{"$ref": "http://localhost:1234/nested.json#foo"}],
           "definitions": {"A": {"$id": "nested.json", "definitions": {"B": {"$id": "#foo", "type": "integer"}}}}})",
       R"("a")", false},
      {R"({"$id": "http://localhost:1234/", "items": {"$id": "folder/", "items": {"$ref": "folderInteger.json"}},
           "definitions": {"i": {"$id": "http://localhost:1234/folder/folderInteger.json", "type": "integer"}}})",
       R"([["a"]])", false},
      {R"({"$ref": "b.json", "definitions": {"b": {"$id": "b.json", "type": "string"}}})", "1", false},
      {R"({"$id": "http://example.com/a.json", "definitions": {"x": {"$id": "http://example.com/b/c.json",
           "definitions": {"y": {"$id": "d.json", "type": "null"}}}}, "$ref": "http://example.com/b/d.json"})",
       "1", false},
      // An empty JSON Pointer token names the member "".
      {R"({"definitions": {"": {"definitions": {"": {"type": "number"}}}},
           "allOf": [{"$ref": "#/definitions//definitions/"}]})",
       R"("a")", false},
      {R"({"definitions": {"": {"definitions": {"": {"type": "number"}}}},
           "allOf": [{"$ref": "#/definitions//definitions/"}]})",
       "1", true},
      // multipleOf divides decimals exactly.
      {R"({"multipleOf": 0.1})", "7", true},
      {R"({"multipleOf": 0.1})", "4.5", true},
      {R"({"multipleOf": 0.1})", "0.3", true},
      {R"({"multipleOf": 0.2})", "0.3", false},
      {R"({"multipleOf": 1e-8})", "12391239123", true},
      {R"({"multipleOf": 0.0001})", "0.0075", true},
      {R"({"multipleOf": 0.0001})", "0.00751", false},
      {R"({"multipleOf": 18446744073709551615})", "-9223372036854775808", false},
      // Integers compared exactly, whatever their size.
      {R"({"maximum": 18446744073709551615})", "1", true},
      {R"({"minimum": 9223372036854775808})", "1", false},
      {R"({"exclusiveMinimum": 9007199254740992})", "9007199254740993", true},
      {R"({"maximum": 9007199254740992})", "9007199254740993", false},
      {R"({"uniqueItems": true})", "[4611686018427387904, 4611686018427387905]", true},
      {R"({"uniqueItems": true})", "[1, 1.0]", false},
      {R"({"enum": [18446744073709551615]})", "18446744073709551614", false},
      // \v is the vertical tab alone, as ECMAScript reads it, in a class or not.
      {R"({"pattern": "^\\v$"})", R"("\u000b")", true},
      {R"({"pattern": "^\\v$"})", R"("\u0085")", false},
      {R"({"pattern": "^\\v$"})", R"("\u2028")", false},
      {R"({"pattern": "^\\v$"})", R"("\n")", false},
      {R"({"pattern": "^[\\v]$"})", R"("\u000b")", true},
      {R"({"pattern": "^[\\v]$"})", R"("\u0085")", false},
      {R"({"pattern": "^[\\v]$"})", R"("\u2028")", false},
      {R"({"pattern": "^[\\v]$"})", R"("\n")", false},
      // A named group is no look-around: the lazy empty loop beside it ends with an answer.
      {R"({"pattern": "(?<n>a)\\k<n>|(c*)*?$"})", R"("b")", true},
      {R"({"pattern": "^(?<n>a)\\k<n>$|^(c*)*?$"})", R"("ab")", false},
      // A leap second is the last second of a UTC day only.
      {R"({"format": "time"})", R"("23:59:60Z")", true},
      {R"({"format": "time"})", R"("22:59:60Z")", false},
      {R"({"format": "time"})", R"("15:59:60-08:00")", true},
      {R"({"format": "date-time"})", R"("1998-12-31T22:59:60Z")", false},
      // propertyNames wherever a reference leads.
      {R"({"definitions": {"o": {"propertyNames": {"maxLength": 2}}}, "$ref": "#/definitions/o/propertyNames"})",
       R"("ab")", true},
      {R"({"definitions": {"o": {"propertyNames": {"maxLength": 2}}}, "$ref": "#/definitions/o/propertyNames"})",
       R"("abc")", false},
      {R"({"$ref": "#/definitions/r", "definitions": {"r": {"$ref": "#/definitions/o"},
           "o": {"type": "object", "propertyNames": {"maxLength": 2}}}})",
       R"({"ab": 1})", true},
      {R"({"properties": {"$propertyNamesSubschemas": {}}, "propertyNames": {"maxLength": 2}})", R"({"abc": 1})",
       false},
      // Recursive schemas that descend are sound.
      {R"({"properties": {"foo": {"$ref": "#"}}, "additionalProperties": false})",
       R"({"foo": {"foo": {"foo": false}}})", true},
      {R"({"properties": {"foo": {"$ref": "#"}}, "additionalProperties": false})", R"({"foo": {"foo": {"bar": 1}}})",
       false},
      {R"({"definitions": {"node": {"type": "object", "properties": {"kids": {"items": {"$ref": "#/definitions/node"}},
           "n": {"type": "integer"}}}}, "$ref": "#/definitions/node"})",
       R"({"n": 1, "kids": [{"n": 2, "kids": [{"n": "x"}]}]})", false},
      {R"({"propertyNames": {"$ref": "#"}, "maxLength": 3})", R"({"abc": 1})", true},
      {R"({"propertyNames": {"$ref": "#"}, "maxLength": 3})", R"({"abcd": 1})", false},
  };
  for (const auto& c : cases) {
    auto compiled = MetadataSchema::compile(parsed(c.schema));
    ASSERT_TRUE(compiled) << c.schema << ": " << compiled.error();
    // Uses the checker without number tokens, so these verdicts have to follow from the parsed
    // values alone.
    EXPECT_EQ(SchemaChecker(*compiled).violations(parsed(c.value)).empty(), c.valid) << c.schema << " on " << c.value;
  }
  // An empty list of alternatives or parts is no draft 7 schema.
  for (std::string_view keyword : {"anyOf", "allOf", "oneOf"}) {
    auto compiled = MetadataSchema::compile(json::Value{{keyword, json::Value::array()}});
    ASSERT_FALSE(compiled) << keyword;
    EXPECT_EQ(compiled.error(),
              std::string(keyword) + " at #/" + std::string(keyword) + " must be a list of at least one schema");
  }
}

// A recursive schema checks a value as deep as the reader allows; a cycle at one place never
// compiles, so the check ends.
TEST(MetadataSchema, RecursionEndsWithTheValue) {
  // The schema applies itself to each item, and maxItems ignores anything that is not an array, so
  // the recursion ends at the numbers.
  auto compiled = MetadataSchema::compile(parsed(R"({"items": {"$ref": "#"}, "maxItems": 1})"));
  ASSERT_TRUE(compiled) << compiled.error();
  std::string deep;
  // 126 nested arrays, of which only the innermost holds two items. The other 125 hold one item
  // each and satisfy maxItems.
  for (int i = 0; i < 126; ++i) deep += "[";
  deep += "1, 2";
  for (int i = 0; i < 126; ++i) deep += "]";
  const auto found = SchemaChecker(*compiled).violations(parsed(deep));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(
      found.front().pointer, "/" + [] {
        // The innermost array lies 125 steps below the root, each step being index 0. The pointer
        // is therefore "/0" repeated 125 times; the leading slash is added outside the lambda, so
        // the first step goes without one.
        std::string pointer;
        for (int i = 0; i < 125; ++i) pointer += i == 0 ? "0" : "/0";
        return pointer;
      }());
}

// Only the violations asked for are built; every one is counted, also inside failing alternatives.
TEST(MetadataSchema, ViolationsPastTheAllowanceAreCountedNotBuilt) {
  std::string schema = R"({"properties": {"tags": {"items": {"anyOf": [)";
  // 200 alternatives that a text fails, so each tag adds 200 violations.
  for (int i = 0; i < 200; ++i) schema += std::string(i ? "," : "") + R"({"type": "integer"})";
  schema += "]}}}}";
  auto compiled = MetadataSchema::compile(parsed(schema));
  ASSERT_TRUE(compiled) << compiled.error();
  json::Value value = {{"tags", json::Value::array()}};
  for (int i = 0; i < 5'000; ++i) value["tags"].push_back("tag");
  // 5,000 tags times 200 failed alternatives make the 1,000,000 counted below, although only 3
  // violations may be built.
  const SchemaCheck some = SchemaChecker(*compiled).evaluate(value, 3);
  EXPECT_EQ(some.count, 1'000'000u);
  ASSERT_EQ(some.violations.size(), 3u);
  // The first tag alone supplies 200 violations, so the three that are built concern /tags/0.
  EXPECT_EQ(some.violations[2].pointer, "/tags/0");
  EXPECT_FALSE(some.work_exceeded);
  // With an allowance of 0 nothing is built, yet the count has to be the same as before: it must
  // not depend on the allowance.
  const SchemaCheck none = SchemaChecker(*compiled).evaluate(value, 0);
  EXPECT_EQ(none.count, 1'000'000u);
  EXPECT_TRUE(none.violations.empty());
}

// Each value has a budget of work: a check that would cost more stops and says so.
TEST(MetadataSchema, ACheckStopsWhenItsWorkRunsOut) {
  const std::string runaway = std::string(28, 'a') + "!";
  std::string doubling = R"({"properties": {"label": {"$ref": "#/definitions/d0"}}, "definitions": {)";
  // Each definition from d0 to d13 applies the next one twice, so the label meets the pattern in
  // d14 2^14 = 16,384 times. By the count used for compiling, d0 comes to 65,533 subschemas. That
  // is below the 100,000 allowed, so the schema compiles and the cost appears only in the check.
  for (int i = 0; i < 14; ++i) {
    const std::string next = "{\"$ref\": \"#/definitions/d" + std::to_string(i + 1) + "\"}";
    doubling += "\"d" + std::to_string(i) + "\": {\"allOf\": [" + next + ", " + next + "]},";
  }
  doubling += R"("d14": {"pattern": "^(a+)+$"}}})";
  std::string large_enum = R"({"properties": {"tags": {"items": {"enum": [)";
  // 20,000 values against 5,000 tags allow up to 100 million comparisons. The values begin with
  // "v" and the tags with "tag-", so no match ends a search early.
  for (int i = 0; i < 20'000; ++i) large_enum += std::string(i ? "," : "") + "\"v" + std::to_string(i) + "\"";
  large_enum += "]}}}}";
  json::Value tags = json::Value::array();
  for (int i = 0; i < 5'000; ++i) tags.push_back("tag-" + std::to_string(i));
  const std::pair<std::string, json::Value> cases[] = {
      {doubling, json::Value{{"id", "a"}, {"label", runaway}}},
      {large_enum, json::Value{{"id", "a"}, {"tags", tags}}},
  };
  for (const auto& [schema, value] : cases) {
    auto compiled = MetadataSchema::compile(parsed(schema));
    ASSERT_TRUE(compiled) << compiled.error();
    // `check` names the result here and hides the helper function of that name for the rest of the
    // loop body.
    const SchemaCheck check = SchemaChecker(*compiled).evaluate(value, 10);
    EXPECT_TRUE(check.work_exceeded);
    std::vector<domain::ValidationIssue> issues;
    validate_metadata_value(*compiled, value, "/r/public/catalog.json", issues);
    // Running out of work gives exactly one issue, and violations found up to then are not listed
    // beside it. It has no field, because it concerns the record as a whole, but it still names
    // the asset's id.
    EXPECT_EQ(issues, (std::vector<domain::ValidationIssue>{domain::ValidationIssue(
                          "asset_schema_work_exceeded",
                          "asset.schema.json による検査が作業量の上限に達したため、完了できませんでした。", "a",
                          "/r/public/catalog.json", std::nullopt)}));
  }
}

// A bound that a violation names is written as the schema's text writes it.
TEST(MetadataSchema, ViolationsNameTheBoundsAsWritten) {
  // Each schema's number is spelled in a way that parsing alone might not preserve: 3.0, 2.50 and
  // 1e20 would lose their form, and 18446744073709551616 does not fit 64 bits.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"maximum": 3})", "Expected number less than or equal to 3"},
      {R"({"maximum": 3.0})", "Expected number less than or equal to 3.0"},
      {R"({"exclusiveMaximum": 2.50})", "Expected number less than 2.50"},
      {R"({"minimum": 9007199254740993})", "Expected number greater than or equal to 9007199254740993"},
      {R"({"exclusiveMinimum": 1e20})", "Expected number greater than 1e20"},
      {R"({"minimum": 18446744073709551616})", "Expected number greater than or equal to 18446744073709551616"},
      {R"({"maximum": -9223372036854775809})", "Expected number less than or equal to -9223372036854775809"},
      {R"({"multipleOf": 0.20})", "Value should be a multiple of 0.20"},
      {R"({"multipleOf": 12345678901234567890123})", "Value should be a multiple of 12345678901234567890123"},
  };
  for (const auto& [schema, message] : cases) {
    // This one value, 2^53 + 0.5, breaks each bound in the table. It is above 3 and the negative
    // maximum, below 2^53 + 1 and the larger minimums, and a multiple of neither divisor: divided
    // by 0.20 it leaves a half.
    EXPECT_EQ(check(schema, "9007199254740992.5"), (std::vector<Found>{{"/", std::string(message), std::nullopt}}))
        << schema;
  }
  // Counts are quoted as written too. "abc" has 3 characters, too many for 2 or 2.0 and too few
  // for 1e1, which is 10.
  const std::pair<std::string_view, std::string_view> counts[] = {
      {R"({"maxLength": 2})", "String should be no more than 2 characters in length."},
      {R"({"maxLength": 2.0})", "String should be no more than 2.0 characters in length."},
      {R"({"minLength": 1e1})", "String should be no fewer than 1e1 characters in length."},
  };
  for (const auto& [schema, message] : counts) {
    EXPECT_EQ(check(schema, R"("abc")"), (std::vector<Found>{{"/", std::string(message), std::nullopt}})) << schema;
  }
}

// Integers of any length, and decimals beyond a double's precision, are compared and divided as
// written: against every keyword that compares or divides numbers.
TEST(MetadataSchema, NumbersAreAsExactAsTheirTokens) {
  // Schema and value are owned strings, because many rows are joined from pieces and a view of
  // such a temporary would dangle once the table is built.
  struct Case {
    std::string schema;
    std::string value;
    bool valid;
  };
  const std::string twenty = "18446744073709551617";                          // 2^64 + 1
  const std::string forty = "1234567890123456789012345678901234567890";      // 40 digits
  // One more than `forty`. As doubles the two are the same number, so any step that goes through a
  // double would treat them as equal.
  const std::string forty_next = "1234567890123456789012345678901234567891";
  // The exponent form 1.234567890123456789012345678901234567890e39 is `forty` again, so
  // uniqueItems must see a repeat. 12345678901234567890 times 10^20 + 1 is `forty`, and
  // 2469135780246913578024691357802469135780 is twice `forty`, so both divide evenly. As a double
  // 1e-400 is 0, which would make it a forbidden divisor and would fail exclusiveMinimum 0. The
  // rows with 1.23456789012345e18 expect equality with the integer 1234567890123450000.
  const Case cases[] = {
      {R"({"maximum": 18446744073709551616})", twenty, false},
      {R"({"maximum": 18446744073709551617})", twenty, true},
      {R"({"exclusiveMaximum": 18446744073709551617})", twenty, false},
      {R"({"minimum": -9223372036854775808})", "-9223372036854775809", false},
      {R"({"exclusiveMinimum": -9223372036854775810})", "-9223372036854775809", true},
      {R"({"maximum": )" + forty + "}", forty_next, false},
      {R"({"maximum": )" + forty + "}", forty, true},
      {R"({"exclusiveMaximum": )" + forty_next + "}", forty, true},
      {R"({"minimum": )" + forty_next + "}", forty, false},
      {R"({"exclusiveMinimum": )" + forty + "}", forty, false},
      {R"({"minimum": )" + forty + ".0000000000000000000001}", forty, false},
      {R"({"const": 18446744073709551616})", twenty, false},
      {R"({"const": 18446744073709551617})", twenty, true},
      {R"({"const": )" + forty + "}", forty + ".0", true},
      {R"({"const": )" + forty + "}", forty_next, false},
      {R"({"enum": [1, )" + forty + "]}", forty_next, false},
      {R"({"enum": [1, )" + forty + "]}", forty + "e0", true},
      {R"({"enum": [18446744073709551616]})", twenty, false},
      {R"({"uniqueItems": true})", "[" + twenty + ", 18446744073709551616]", true},
      {R"({"uniqueItems": true})", "[" + twenty + ", " + twenty + ".0]", false},
      {R"({"uniqueItems": true})", "[" + forty + ", " + forty_next + "]", true},
      {R"({"uniqueItems": true})", "[" + forty + ", 1.234567890123456789012345678901234567890e39]", false},
      {R"({"multipleOf": 3})", "-9223372036854775809", true},
      {R"({"multipleOf": 3})", twenty, false},
      {R"({"multipleOf": 2})", "18446744073709551616", true},
      {R"({"multipleOf": 10})", forty, true},
      {R"({"multipleOf": 7})", "1234567890123456789012345678901234567891", false},
      {R"({"multipleOf": 12345678901234567890})", "1234567890123456789012345678901234567890", true},
      {R"({"multipleOf": 12345678901234567890})", "1234567890123456789012345678901234567891", false},
      {R"({"multipleOf": )" + forty + "}", "2469135780246913578024691357802469135780", true},
      {R"({"multipleOf": )" + forty + "}", "2469135780246913578024691357802469135781", false},
      {R"({"multipleOf": 0.1})", "0.10000000000000000001", false},
      {R"({"multipleOf": 0.00000000000000000001})", "0.10000000000000000001", true},
      {R"({"multipleOf": 1e-400})", "1", true},
      // Decimals beyond a double's 15 digits are the numbers written, not their doubles.
      {R"({"const": 0.1})", "0.10000000000000000001", false},
      {R"({"maximum": 1})", "1.0000000000000000001", false},
      {R"({"minimum": 0.1})", "0.09999999999999999999", false},
      {R"({"exclusiveMinimum": 0})", "1e-400", true},
      {R"({"type": "integer"})", "18446744073709551616.5", false},
      {R"({"type": "integer"})", "1.00000000000000000001", false},
      {R"({"type": "integer"})", forty + ".000", true},
      // Doubles beyond 2^53 are the decimals they are written as.
      {R"({"maximum": 1.23456789012345e18})", "1234567890123450000", true},
      {R"({"minimum": 1.23456789012345e18})", "1234567890123450000", true},
      {R"({"const": 1.23456789012345e18})", "1234567890123450000", true},
  };
  for (const Case& c : cases) {
    // Goes through check(), which hands over the texts of both sides. Without them the digits
    // beyond a double's precision would not reach the comparison.
    EXPECT_EQ(check(c.schema, c.value).empty(), c.valid) << c.schema << " on " << c.value;
  }
  // A count must be the integer its text writes.
  EXPECT_FALSE(MetadataSchema::compile(parsed(R"({"maxLength": 2.0000000000000000001})"),
                                       R"({"maxLength": 2.0000000000000000001})"));
}

// Each construction that can cost much is charged what it costs: under a tenth of the budget every
// one of them runs out of it (they all once ran on, charged a few units), in about the processor
// time that share stands for (a unit a quarter of a microsecond), never many times more.
TEST(MetadataSchema, EveryCostlyConstructionIsChargedTheWorkItDoes) {
  // A tenth of the normal budget keeps the test short while still leaving room for a construction
  // that is charged too little to show itself by running on.
  constexpr std::uint64_t budget = schema_work_budget / 10;
  using testing::quoted;
  using testing::repeated;
  // `definition` applied 100 times at the value's top.
  const auto applied = [&](const std::string& definition) {
    // Repeats the work and not the schema's text: the definition is written once and 100
    // references in `allOf` apply it to the same value.
    return R"({"definitions": {"d": )" + definition + R"(}, "allOf": [)" +
           repeated(100, [](int) { return std::string(R"({"$ref": "#/definitions/d"})"); }) + "]}";
  };
  // The array is left open on purpose. Rows close it with different last items, such as "last" and
  // "other", so two arrays agree on their first 100,000 items and a comparison has to go through
  // them before it finds the difference.
  const std::string texts = "[" + repeated(100'000, [&](int i) { return quoted("item-" + std::to_string(i)); });
  const std::string members = "{" + repeated(20'000, [&](int i) { return quoted("m" + std::to_string(i)) + ": 1"; }) +
                              "}";
  // Each row multiplies a large piece of work by many applications. The required names make 100 *
  // 100,000 = 10 million lookups, and the unused keywords 1,000 items * 10,000 keywords, also 10
  // million. The long texts to be unique hold about 10 MB, hashed 100 times. They share their
  // first 100,000 characters and differ only in the number at the end, so a look at the beginning
  // cannot tell them apart.
  const struct {
    std::string name;
    std::string schema;
    std::string value;
  } cases[] = {
      {"required names",
       applied(R"({"required": [)" + repeated(100'000, [&](int i) { return quoted("n" + std::to_string(i)); }) + "]}"),
       R"({"id": "a"})"},
      {"properties listed",
       applied(R"({"properties": {)" +
               repeated(20'000, [&](int i) { return quoted("p" + std::to_string(i)) + ": {}"; }) + "}}"),
       R"({"p1": 1})"},
      {"dependencies present",
       applied(R"({"dependencies": {)" +
               repeated(20'000, [&](int i) { return quoted("m" + std::to_string(i)) + R"(: ["m0"])"; }) + "}}"),
       members},
      {"additional members refused", applied(R"({"additionalProperties": false})"), members},
      {"a const compared whole", applied(R"({"const": )" + texts + R"(, "last"]})"), texts + R"(, "other"])"},
      {"enum values compared whole",
       R"({"enum": [)" + repeated(20, [&](int i) { return texts + ", " + quoted("last" + std::to_string(i)) + "]"; }) +
           "]}",
       texts + R"(, "other"])"},
      {"unique items hashed whole", applied(R"({"uniqueItems": true})"),
       "[" + repeated(100, [&](int i) { return quoted(std::string(100'000, 'u') + std::to_string(i)); }) + "]"},
      {"patterns that take long",
       R"({"items": {"allOf": [)" + repeated(300, [](int) { return std::string(R"({"pattern": "^(a+)+$"})"); }) + "]}}",
       "[" + repeated(14, [&](int) { return quoted(std::string(20, 'a') + "!"); }) + "]"},
      {"lengths of a long text", applied(R"({"maxLength": 2000000})"), quoted(std::string(1'000'000, 'x'))},
      {"a long date-time", applied(R"({"format": "date-time"})"),
       quoted("2024-01-01T00:00:00." + std::string(1'000'000, '1') + "Z")},
      {"keywords of a subschema",
       R"({"items": {)" + repeated(10'000, [](int i) { return "\"x" + std::to_string(i) + "\": 0"; }) + "}}",
       "[" + repeated(1'000, [](int) { return std::string("0"); }) + "]"},
      {"long decimals divided", applied(R"({"multipleOf": 0.)" + std::string(2'000, '3') + "}"), std::string(300, '9')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto compiled = MetadataSchema::compile(parsed(c.schema), c.schema);
    ASSERT_TRUE(compiled) << compiled.error();
    const json::Value value = parsed(c.value);
    const NumberTokens numbers = NumberTokens::of(c.value, value);
    // The clock starts after compiling, parsing and collecting the tokens, so only the evaluation
    // is measured. std::clock() counts processor time, which keeps waiting for other programs on a
    // busy machine out of the figure.
    const std::clock_t start = std::clock();
    // Calls the evaluator directly because it takes the budget as an argument, while the calls
    // through SchemaChecker in the other tests pass none.
    const SchemaCheck check = evaluate_schema(compiled->compiled(), value, 2, &numbers, budget);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    // Printed for passing runs as well, so that time and units can be compared when the charges
    // are adjusted.
    std::cout << c.name << ": " << seconds * 1e3 << " ms of processor time for " << check.work_used << " units\n";
    // Each row has to be stopped by the budget. One that finished would mean that the construction
    // was charged for less work than it does.
    EXPECT_TRUE(check.work_exceeded);
    // The budget's share stands for 0.1 s; a check that ran far longer was charged too little.
    EXPECT_LT(seconds, 0.8);
  }
}

// Heavy assets of ordinary data use a small share of the budget under the fixture schema and under
// a realistic one, and break no rule of either.
TEST(MetadataSchema, HeavyAssetsStayFarFromTheBudget) {
  // Both texts are held as std::string, since the list needs a single element type.
  for (const std::string& text : {std::string(testing::asset_schema_text), testing::realistic_schema_text()}) {
    auto compiled = MetadataSchema::compile(parsed(text), text);
    ASSERT_TRUE(compiled) << compiled.error();
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < 30; ++i) {
      // Two violations are enough to explain a failure; the count below still covers the rest.
      const SchemaCheck check = SchemaChecker(*compiled).evaluate(json::to_value(testing::heavy_record(i)), 2);
      // The count and the list are separate results, so the message looks at the list before it
      // reads the first entry.
      EXPECT_EQ(check.count, 0u) << i << ": " << (check.violations.empty() ? "" : check.violations[0].description);
      EXPECT_FALSE(check.work_exceeded);
      most = std::max(most, check.work_used);
    }
    std::cout << "most units of a heavy asset: " << most << " of " << schema_work_budget << "\n";
    // The costliest of the 30 records has to stay under one percent of the budget, which leaves
    // ordinary records a wide margin before a check is cut short.
    EXPECT_LT(most, schema_work_budget / 100);
  }
}

// A divisor beyond the signed 64-bit range is still the number it is.
TEST(MetadataSchema, AHugeDivisorDividesNothingButItsMultiples) {
  // The divisor is 2^64 - 1. Forced into a signed 64-bit integer it would become -1, which divides
  // every integer, and the values refused below would pass.
  const std::string_view schema = R"({"properties": {"n": {"multipleOf": 18446744073709551615}}})";
  const std::vector<Found> refused = {{"/n", "Value should be a multiple of 18446744073709551615", std::nullopt}};
  EXPECT_EQ(check(schema, R"({"n": -9223372036854775808})"), refused);
  EXPECT_EQ(check(schema, R"({"n": 7})"), refused);
  // Zero is a multiple of any divisor, so it is the one value here that passes.
  EXPECT_EQ(check(schema, R"({"n": 0})"), std::vector<Found>{});
}

// Whatever place of the document a reference names, the schema compiles or is refused, and a
// compiled one checks a value: a keyword's map, a list, an `enum` value, a boolean.
TEST(MetadataSchema, AReferenceToAnyPlaceCompilesOrIsRefused) {
  // Holds many of the places a reference could name: schemas, maps of schemas, lists of schemas,
  // lists of names, plain values inside `enum` and `const`, and booleans.
  const json::Value document = parsed(R"({
    "definitions": {"a": {"type": "string"}, "b": true},
    "properties": {"p": {"items": [{"minimum": 1}, false], "additionalItems": {"maxItems": 2}}},
    "patternProperties": {"^x": {"propertyNames": {"maxLength": 3}}},
    "dependencies": {"d": ["e"], "f": {"required": ["g"]}},
    "allOf": [{"not": {"const": {"k": [1]}}}], "anyOf": [{}], "oneOf": [{"if": {}, "then": {}, "else": {}}],
    "enum": [{"type": "integer"}, [1]], "contains": {}, "additionalProperties": {}
  })");
  std::vector<std::string> places;
  // A std::function held by name, because the lambda calls itself and captures that name by
  // reference.
  const std::function<void(const json::Value&, const std::string&)> walk = [&](const json::Value& at,
                                                                               const std::string& pointer) {
    // Records the node before its children, starting with the empty pointer of the document
    // itself.
    places.push_back(pointer);
    if (at.is_object()) {
      // The name is appended without escaping. That works because no member name in this document
      // contains "~" or "/"; a name with either would have to be written as ~0 or ~1 here.
      for (const auto& [name, member] : at.items()) walk(member, pointer + "/" + name);
    } else if (at.is_array()) {
      for (std::size_t i = 0; i < at.size(); ++i) walk(at[i], pointer + "/" + std::to_string(i));
    }
  };
  walk(document, "");
  std::size_t compiled_count = 0;
  for (const std::string& place : places) {
    // Each place gets a fresh copy, so the references tried earlier do not add up in one schema.
    json::Value schema = document;
    // The reference joins the existing `allOf` and applies at the top of the value. For the empty
    // place it reads "#", which leads back to the root at the same place and is therefore a cycle.
    schema["allOf"].push_back(json::Value{{"$ref", "#" + place}});
    auto compiled = MetadataSchema::compile(schema);
    // A refusal is a valid outcome here, for instance for a list or a number that is no schema.
    if (!compiled) continue;
    ++compiled_count;
    // An object, an array and a text, so that keywords for different kinds of value are reached.
    // The object's members p, xyzw, d and f meet `properties`, `patternProperties` and both forms
    // of `dependencies`.
    for (std::string_view value : {R"({"p": [0, 1, 2], "xyzw": 1, "d": 1, "f": 1})", "[1]", R"("s")"}) {
      // The result is dropped on purpose: what matters is that the check returns at all, whatever
      // it finds.
      SchemaChecker(*compiled).violations(parsed(value));
    }
  }
  // Keeps the test from passing emptily: if nearly every reference were refused, hardly any
  // compiled schema would have been run.
  EXPECT_GT(compiled_count, places.size() / 2);
}

TEST(MetadataSchema, SharedAndChainedReferencesCompile) {
  // One definition named from two places, and a chain of references to references.
  const std::string_view schema = R"({
    "definitions": {
      "text": {"$ref": "#/definitions/nonEmpty"},
      "nonEmpty": {"type": "string", "minLength": 1},
      "list": {"type": "array", "items": {"$ref": "#/definitions/text"}}
    },
    "properties": {"label": {"$ref": "#/definitions/text"}, "tags": {"$ref": "#/definitions/list"},
                   "a~b": {"$ref": "#/properties/label"}, "c": {"$ref": "#/definitions/list/items"}}
  })";
  // "a~b" refers to the label's schema, which leads through `text` to `nonEmpty`. The number 2
  // breaks `type` there and nothing else, because minLength applies only to texts. "c" goes
  // through the list's `items` to the same definition, and "ok" satisfies it.
  EXPECT_EQ(check(schema, R"({"label": "", "tags": ["a", 1], "a~b": 2, "c": "ok"})"),
            (std::vector<Found>{{"/a~0b", std::string(not_permitted), std::nullopt},
                                {"/label", "String should be no fewer than 1 characters in length.", std::nullopt},
                                {"/tags/1", std::string(not_permitted), std::nullopt}}));
}

}  // namespace
}  // namespace library
