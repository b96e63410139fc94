#pragma once
// The check of raw asset metadata against the repository's own JSON Schema
// (public/asset.schema.json). The schema is compiled once per validation and only read afterwards;
// each thread that checks values holds a `SchemaChecker` of its own, since the validator keeps a
// cache of compiled patterns.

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
class Validator;
}  // namespace valijson

namespace library {

class MetadataSchema {
 public:
  // Compiles the schema in the dialect its "$schema" declares: draft 3, 4, or 6 and 7 (read as
  // draft 7, which keeps draft 6's keywords); draft 7 when it declares none. References to other
  // documents are refused, so compiling never reaches the network or another file. The error is
  // the compiler's own text.
  static std::expected<MetadataSchema, std::string> compile(const json::Value& document);

  const valijson::Schema& schema() const { return *schema_; }

 private:
  std::shared_ptr<const valijson::Schema> schema_;
};

// One violation as the validator describes it, at the JSON Pointer of its instance.
struct SchemaViolation {
  std::string pointer;
  std::string description;
};

class SchemaChecker {
 public:
  explicit SchemaChecker(const MetadataSchema& schema);
  ~SchemaChecker();
  SchemaChecker(SchemaChecker&&) noexcept;
  SchemaChecker& operator=(SchemaChecker&&) noexcept;

  // Appends one `metadata_schema_invalid` issue per violation of `value`, in the order the
  // validator reports them: the roll-ups it adds at the parents of a violation ("Failed to
  // validate item #2 in array." and the like) are left out, so each violation is named once, at
  // the JSON Pointer of its instance (a missing member: the object's pointer, "/", the member's
  // escaped name; the value itself: "/"). `file` is the issue's path; the value's string `id`
  // names the asset.
  void check(const json::Value& value, const std::filesystem::path& file, std::vector<domain::ValidationIssue>& issues);
  // The same violations, in the same order, as the validator words them.
  std::vector<SchemaViolation> violations(const json::Value& value);

 private:
  const MetadataSchema* schema_;
  std::unique_ptr<valijson::Validator> validator_;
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
