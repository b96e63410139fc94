#pragma once
// The check of raw asset metadata against the repository's own JSON Schema
// (public/asset.schema.json). The schema is compiled once per validation and only read afterwards,
// from any number of threads. valijson compiles it; the evaluation is our own
// (metadata_schema_evaluation.cpp), with `pattern` run by the bounded ICU matcher.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/library_error.h"
#include "json/json.h"

namespace valijson {
class Schema;
}  // namespace valijson

namespace library {

struct PatternTable;

class MetadataSchema {
 public:
  // Compiles the schema in the dialect its "$schema" declares: draft 3, 4, or 6 and 7 (read as
  // draft 7, which keeps draft 6's keywords); draft 7 when it declares none. References to other
  // documents are refused, so compiling never reaches the network or another file; so are cyclic
  // references, nesting deeper than 128 levels, a schema that comes to more than 100,000
  // subschemas once its references are followed, a `multipleOf` of 0 or below and a pattern the
  // matcher cannot compile. The error is the compiler's own text.
  static std::expected<MetadataSchema, std::string> compile(const json::Value& document);

  const valijson::Schema& schema() const { return *schema_; }
  const PatternTable& patterns() const { return *patterns_; }

 private:
  std::shared_ptr<const valijson::Schema> schema_;
  std::shared_ptr<const PatternTable> patterns_;
};

// One violation as the validator describes it, at the JSON Pointer of its instance.
struct SchemaViolation {
  std::string pointer;
  std::string description;
};

class SchemaChecker {
 public:
  explicit SchemaChecker(const MetadataSchema& schema);

  // Appends one `metadata_schema_invalid` issue per violation of `value`, in schema order: each
  // violation is named once, by the keyword that finds it, at the JSON Pointer of its instance (a
  // member: the object's pointer, "/", the member's escaped name, also for a missing member and for
  // a member that `additionalProperties` or `propertyNames` refuses; the value itself: "/"). A
  // `false` subschema is a violation at the place it applies to. A pattern whose match stops at
  // the matcher's limits is a violation too. `file` is the issue's path; the value's string `id`
  // names the asset.
  void check(const json::Value& value, const std::filesystem::path& file, std::vector<domain::ValidationIssue>& issues);
  // The same violations, in the same order.
  std::vector<SchemaViolation> violations(const json::Value& value);

 private:
  const MetadataSchema* schema_;
};

// The `metadata_schema_invalid` finding of one violation of a value read from `file`, naming the
// asset `id` (the value's string `id`).
domain::ValidationIssue schema_issue(const SchemaViolation& violation, const std::optional<std::string>& id,
                                     const std::filesystem::path& file);

// One check with a checker of its own.
void validate_metadata_value(const MetadataSchema& schema, const json::Value& value, const std::filesystem::path& file,
                             std::vector<domain::ValidationIssue>& issues);

// The RFC 6901 pointer of a validator context ({"<root>", "[tags]", "[2]"} -> "/tags/2").
std::string json_pointer_of(const std::vector<std::string>& context);

}  // namespace library
