/*
 * Compiles JSON Schema texts, validates JSON values against them and compares the issues reported,
 * in their order. A helper checks the parts that are the same for each issue and reduces the rest
 * to pointer, detail and asset id, which the expectations list. Other tests cover which schemas
 * compile, a pattern that fails only during validation, and the conversion of the validator's path
 * segments to JSON Pointers.
 */
#include "library/metadata_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/json_file.h"
#include "library/tests/fixture_library.h"

namespace library {
namespace {

// A malformed literal makes value() throw, so a typing error in a test shows up as such and not as
// a validation result.
json::Value parsed(std::string_view text) { return parse_json_text(text).value(); }

// The parts of an issue that differ between violations; check() verifies code, path and message
// prefix before dropping them.
struct Found {
  std::string field;
  std::string detail;
  std::optional<std::string> asset_id;
  friend bool operator==(const Found&, const Found&) = default;
};

// googletest finds this by argument-dependent lookup and prints readable values instead of raw
// bytes when vectors differ.
void PrintTo(const Found& found, std::ostream* out) {
  *out << found.field << " " << found.detail << " " << found.asset_id.value_or("(no id)");
}

std::vector<Found> check(std::string_view schema, std::string_view value) {
  auto compiled = MetadataSchema::compile(parsed(schema));
  EXPECT_TRUE(compiled) << compiled.error();
  std::vector<domain::ValidationIssue> issues;
  validate_metadata_value(*compiled, parsed(value), "/r/public/catalog.json", issues);
  std::vector<Found> out;
  for (const auto& found : issues) {
    EXPECT_EQ(found.code, "metadata_schema_invalid");
    EXPECT_EQ(found.path, "/r/public/catalog.json");
    constexpr std::string_view prefix = "メタデータが asset.schema.json に違反しています: ";
    EXPECT_TRUE(found.message.starts_with(prefix)) << found.message;
    // A missing field becomes "(none)", which keeps it distinct from "/", the pointer reported for
    // the root.
    out.push_back({found.field.value_or("(none)"), found.message.substr(prefix.size()), found.asset_id});
  }
  return out;
}

const std::string_view not_permitted = "Value type not permitted by 'type' constraint.";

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
  // Order counts: violations inside the properties come before the object's own missing property,
  // and checksum before tags although the schema lists tags first. A missing property is reported
  // at the pointer it would have.
  EXPECT_EQ(check(schema, R"({"id": "logo", "tags": ["a", "b", 3], "checksum": {}})"),
            (std::vector<Found>{{"/checksum/value", "Missing required property 'value'.", "logo"},
                                {"/tags/2", std::string(not_permitted), "logo"},
                                {"/label", "Missing required property 'label'.", "logo"}}));
  // In a pointer "~" is written ~0 and "/" is written ~1, so the key a/b~c becomes a~1b~0c. The id
  // is absent, hence no asset id.
  EXPECT_EQ(check(schema, R"({"label": "", "checksum": {"value": ""}, "a/b~c": ["s", {}]})"),
            (std::vector<Found>{{"/a~1b~0c/1/x~1y", "Missing required property 'x/y'.", std::nullopt}}));
  // anyOf: the violations of every alternative, without the roll-up of the constraint itself.
  EXPECT_EQ(check(schema, R"({"id": 7, "label": "", "checksum": {"value": ""}, "kind": true})"),
            (std::vector<Found>{{"/kind", std::string(not_permitted), std::nullopt},
                                {"/kind", std::string(not_permitted), std::nullopt}}));
  EXPECT_EQ(check(schema, "5"), (std::vector<Found>{{"/", std::string(not_permitted), std::nullopt}}));
  EXPECT_EQ(check(schema, R"({"label": "", "checksum": {"value": ""}})"), std::vector<Found>{});
}

TEST(MetadataSchema, TheFixtureSchemaPassesAValidRecord) {
  auto compiled = MetadataSchema::compile(parsed(testing::asset_schema_text));
  ASSERT_TRUE(compiled) << compiled.error();
  std::vector<domain::ValidationIssue> issues;
  const auto record = testing::FixtureLibrary::single("logo", "image", "logo.png");
  validate_metadata_value(*compiled, json::to_value(record), "/r/x", issues);
  EXPECT_TRUE(issues.empty()) << issues.front().message;
}

TEST(MetadataSchema, DialectsAndDocumentsItCannotCompile) {
  EXPECT_TRUE(MetadataSchema::compile(parsed(R"({"$schema": "http://json-schema.org/draft-04/schema#",
                                                 "properties": {"a": {"type": "string"}}})")));
  EXPECT_TRUE(MetadataSchema::compile(parsed(R"({"$schema": "https://json-schema.org/draft-07/schema"})")));
  // A $schema that is not a string is refused with a message of its own.
  EXPECT_EQ(MetadataSchema::compile(parsed(R"({"$schema": 4})")).error(), "$schema is not a string");
  // A reference to another document is never fetched.
  EXPECT_FALSE(MetadataSchema::compile(parsed(R"({"$ref": "https://example.com/other.json"})")));
  EXPECT_FALSE(MetadataSchema::compile(parsed(R"({"type": 5})")));
}

TEST(MetadataSchema, APatternThatDoesNotCompileIsOneIssue) {
  // The unclosed pattern passes compilation and surfaces only when a string is checked against it,
  // as a single issue at the root.
  auto compiled = MetadataSchema::compile(parsed(R"({"properties": {"id": {"type": "string", "pattern": "(["}}})"));
  ASSERT_TRUE(compiled);
  std::vector<domain::ValidationIssue> issues;
  validate_metadata_value(*compiled, parsed(R"({"id": "x"})"), "/r/x", issues);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].field, "/");
  EXPECT_EQ(issues[0].asset_id, "x");
}

TEST(MetadataSchema, Pointers) {
  EXPECT_EQ(json_pointer_of({"<root>"}), "");
  EXPECT_EQ(json_pointer_of({"<root>", "[items]", "[1]", "[qty]"}), "/items/1/qty");
  // The tilde must be escaped before the slash; the other way round, the ~1 made from "/" would
  // turn into ~01.
  EXPECT_EQ(json_pointer_of({"<root>", "[~/]"}), "/~0~1");
}

}  // namespace
}  // namespace library
