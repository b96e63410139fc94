/*
 * Turns a JSON Schema document into a shared, read-only compiled form and reports the violations
 * of a metadata value as validation issues. Compiling picks the dialect first, then examines the
 * document, and only then hands a rearranged copy to valijson, because the examination must refuse
 * cyclic references before valijson follows them. The compiled schema and the pattern table from
 * the examination are kept together, since evaluation needs both. A check runs the evaluator over
 * the value and turns each violation into an issue carrying the file, the pointer and the value's
 * own id.
 */
#include "library/metadata_schema.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>

#include "library/metadata_schema_parts.h"
#include "library/record_checks.h"

namespace library {

namespace {

using Adapter = valijson::adapters::NlohmannJsonAdapter;

// A schema that is not an object, such as a bare `true`, has no place for "$schema" and is read as
// draft 7. A declared dialect must match a known one exactly, so an unknown one is an error and
// not a fallback to the default.
std::expected<valijson::SchemaParser::Version, std::string> dialect_of(const json::Value& document) {
  if (!document.is_object()) return valijson::SchemaParser::kDraft7;
  auto declared = document.find("$schema");
  if (declared == document.end()) return valijson::SchemaParser::kDraft7;
  if (!declared->is_string()) return std::unexpected(std::string("$schema is not a string"));
  const std::string& uri = declared->get_ref<const std::string&>();
  constexpr std::array<std::pair<std::string_view, valijson::SchemaParser::Version>, 4> dialects = {{
      {"json-schema.org/draft-03/schema", valijson::SchemaParser::kDraft3},
      {"json-schema.org/draft-04/schema", valijson::SchemaParser::kDraft4},
      {"json-schema.org/draft-06/schema", valijson::SchemaParser::kDraft7},
      {"json-schema.org/draft-07/schema", valijson::SchemaParser::kDraft7},
  }};
  for (const auto& [name, version] : dialects) {
    for (std::string_view scheme : {"http://", "https://"}) {
      const std::string base = std::string(scheme) + std::string(name);
      // Both spellings are accepted, with and without the empty fragment: ".../draft-07/schema"
      // and ".../draft-07/schema#". Any other ending falls through to the error.
      if (uri == base || uri == base + "#") return version;
    }
  }
  return std::unexpected("unsupported $schema `" + uri + "`");
}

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

std::string json_pointer_of(const std::vector<std::string>& context) {
  std::string pointer;
  for (std::size_t i = 0; i < context.size(); ++i) {
    std::string_view part = context[i];
    if (i == 0 && part == "<root>") continue;
    // A context part arrives in brackets, which are removed before escaping: "[a/b]" becomes the
    // token "a~1b". The length test keeps a lone "[" from being cut.
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
    pointer += '/';
    append_pointer_token(pointer, part);
  }
  return pointer;
}

std::expected<MetadataSchema, std::string> MetadataSchema::compile(const json::Value& document) {
  auto dialect = dialect_of(document);
  if (!dialect) return std::unexpected(std::move(dialect.error()));
  // Before valijson sees it: its compiler follows a cyclic reference until the stack ends.
  auto patterns = examine_schema_document(document);
  if (!patterns) return std::unexpected(std::move(patterns.error()));
  // valijson reports a schema it cannot compile by throwing; the exception ends here and becomes
  // the error value.
  try {
    auto schema = std::make_shared<valijson::Schema>();
    valijson::SchemaParser parser(*dialect);
    // Named so that it outlives populateSchema, whose adapter refers to the document instead of
    // owning it.
    const json::Value arranged = document_for_compiler(document);
    parser.populateSchema(Adapter(arranged), *schema);
    MetadataSchema compiled;
    compiled.schema_ = std::move(schema);
    compiled.patterns_ = std::make_shared<const PatternTable>(std::move(*patterns));
    return compiled;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// Keeps a pointer, not a copy: the schema must outlive the checker.
SchemaChecker::SchemaChecker(const MetadataSchema& schema) : schema_(&schema) {}

std::vector<SchemaViolation> SchemaChecker::violations(const json::Value& value) {
  return evaluate_schema(schema_->schema(), schema_->patterns(), value);
}

void SchemaChecker::check(const json::Value& value, const std::filesystem::path& file,
                          std::vector<domain::ValidationIssue>& issues) {
  const std::optional<std::string> id = id_of(value);
  for (SchemaViolation& violation : violations(value)) {
    issues.push_back(schema_issue(violation.description, id, file, std::move(violation.pointer)));
  }
}

domain::ValidationIssue schema_issue(const SchemaViolation& violation, const std::optional<std::string>& id,
                                     const std::filesystem::path& file) {
  return schema_issue(violation.description, id, file, violation.pointer);
}

void validate_metadata_value(const MetadataSchema& schema, const json::Value& value, const std::filesystem::path& file,
                             std::vector<domain::ValidationIssue>& issues) {
  SchemaChecker(schema).check(value, file, issues);
}

}  // namespace library
