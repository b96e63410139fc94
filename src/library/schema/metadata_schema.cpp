/*
 * Checks asset metadata against a compiled JSON Schema and turns violations into validation
 * issues. MetadataSchema::compile picks the dialect and hands the document to the schema compiler;
 * SchemaChecker then runs the evaluator over one value at a time. Its methods all go through
 * evaluate, which applies the same work budget to each value. The checker keeps nothing between
 * values, so one compiled schema can serve many checks.
 */
#include "library/schema/metadata_schema.h"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "library/error_codes.h"
#include "library/schema/metadata_schema_parts.h"
#include "library/schema/record_checks.h"

namespace library {

namespace {

std::expected<SchemaDialect, std::string> dialect_of(const json::Value& document) {
  // A schema that is not an object, such as a bare true or false, has no place for "$schema" and
  // gets the default dialect.
  if (!document.is_object()) return SchemaDialect::draft7;
  auto declared = document.find("$schema");
  if (declared == document.end()) return SchemaDialect::draft7;
  if (!declared->is_string()) return std::unexpected(std::string("$schema is not a string"));
  const std::string& uri = declared->get_ref<const std::string&>();
  constexpr std::array<std::pair<std::string_view, SchemaDialect>, 4> dialects = {{
      {"json-schema.org/draft-03/schema", SchemaDialect::draft3},
      {"json-schema.org/draft-04/schema", SchemaDialect::draft4},
      {"json-schema.org/draft-06/schema", SchemaDialect::draft7},
      {"json-schema.org/draft-07/schema", SchemaDialect::draft7},
  }};
  for (const auto& [name, version] : dialects) {
    for (std::string_view scheme : {"http://", "https://"}) {
      const std::string base = std::string(scheme) + std::string(name);
      // The match is exact and case-sensitive: each name is accepted with either scheme, bare or
      // with a single "#" at the end. Other spellings are refused rather than read in a guessed
      // dialect.
      if (uri == base || uri == base + "#") return version;
    }
  }
  return std::unexpected("unsupported $schema `" + uri + "`");
}

// A missing or non-string id gives none instead of an error, so the value's violations are still
// reported, only without an asset name.
std::optional<std::string> id_of(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

domain::ValidationIssue schema_issue(std::string_view description, const std::optional<std::string>& id,
                                     const std::filesystem::path& file, std::string field) {
  return issue("metadata_schema_invalid",
               domain::with_cause("メタデータが asset.schema.json に違反しています", description), id, file,
               std::string_view(field));
}

}  // namespace

std::expected<MetadataSchema, std::string> MetadataSchema::compile(const json::Value& document, std::string_view text) {
  auto dialect = dialect_of(document);
  if (!dialect) return std::unexpected(std::move(dialect.error()));
  auto compiled = compile_schema_document(document, *dialect, text);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // compiled_ is filled only after compiling succeeded, so a schema returned from here can be
  // dereferenced by compiled(). Copies share the one immutable result.
  MetadataSchema schema;
  schema.compiled_ = std::move(*compiled);
  return schema;
}

// Only the address is kept: the schema must outlive the checker.
SchemaChecker::SchemaChecker(const MetadataSchema& schema) : schema_(&schema) {}

std::vector<SchemaViolation> SchemaChecker::violations(const json::Value& value) {
  // SIZE_MAX lifts the limit on how many are kept, but the work budget still applies. No number
  // tokens are passed, so numbers are compared as the parsed value holds them.
  return evaluate(value, SIZE_MAX).violations;
}

SchemaCheck SchemaChecker::evaluate(const json::Value& value, std::size_t allowance, const NumberTokens* numbers,
                                    std::size_t text_allowance) const {
  return evaluate_schema(schema_->compiled(), value, allowance, numbers, schema_work_budget, text_allowance);
}

void SchemaChecker::check(const json::Value& value, const std::filesystem::path& file,
                          std::vector<domain::ValidationIssue>& issues, const NumberTokens* numbers) {
  const std::optional<std::string> id = id_of(value);
  SchemaCheck found = evaluate(value, SIZE_MAX, numbers);
  // Violations found before the budget ran out are dropped here: a partial list beside other
  // findings could be taken for the full one.
  if (found.work_exceeded) {
    issues.push_back(schema_work_issue(id, file));
    return;
  }
  for (SchemaViolation& violation : found.violations) {
    // The pointer can be moved because the result is local and each violation is used once.
    issues.push_back(schema_issue(violation.description, id, file, std::move(violation.pointer)));
  }
}

domain::ValidationIssue schema_work_issue(const std::optional<std::string>& id, const std::filesystem::path& file) {
  // No field is given, as the finding concerns the value as a whole and not one place in it.
  return issue(codes::asset_schema_work_exceeded, std::string(schema_work_exceeded_message), id, file, std::nullopt);
}

// For callers that run evaluate themselves; it forwards to the same helper as check, so both
// report a violation with the same code and wording.
domain::ValidationIssue schema_issue(const SchemaViolation& violation, const std::optional<std::string>& id,
                                     const std::filesystem::path& file) {
  return schema_issue(violation.description, id, file, violation.pointer);
}

void validate_metadata_value(const MetadataSchema& schema, const json::Value& value, const std::filesystem::path& file,
                             std::vector<domain::ValidationIssue>& issues, const NumberTokens* numbers) {
  // A temporary checker is enough, since it holds nothing but the schema's address and is gone
  // before the caller's schema can be.
  SchemaChecker(schema).check(value, file, issues, numbers);
}

}  // namespace library
