#include "library/metadata_schema.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "library/record_checks.h"

namespace library {

namespace {

using Adapter = valijson::adapters::NlohmannJsonAdapter;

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
      if (uri == base || uri == base + "#") return version;
    }
  }
  return std::unexpected("unsupported $schema `" + uri + "`");
}

// The validator's roll-ups: each repeats, at a parent, a violation that it has reported already
// at the instance itself (or, for anyOf and oneOf, the violations of every alternative).
bool is_roll_up(std::string_view description) {
  constexpr std::array<std::string_view, 8> roll_ups = {
      "Failed to validate item #",
      "Failed to validate against schema associated with ",
      "Failed to validate against additional properties schema",
      "Failed to validate against child schema #",
      "Failed to validate against dependent schema",
      "Failed to validate against a conditional schema",
      "Failed to validate against any schemas allowed by anyOf constraint",
      "Failed to validate against any child schemas allowed by oneOf constraint",
  };
  for (std::string_view prefix : roll_ups) {
    if (description.starts_with(prefix)) return true;
  }
  return false;
}

void append_escaped(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
}

// The member named by "Missing required property 'name'.".
std::optional<std::string_view> missing_member(std::string_view description) {
  constexpr std::string_view prefix = "Missing required property '";
  constexpr std::string_view suffix = "'.";
  if (!description.starts_with(prefix) || !description.ends_with(suffix)) return std::nullopt;
  if (description.size() < prefix.size() + suffix.size()) return std::nullopt;
  return description.substr(prefix.size(), description.size() - prefix.size() - suffix.size());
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
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
    pointer += '/';
    append_escaped(pointer, part);
  }
  return pointer;
}

std::expected<MetadataSchema, std::string> MetadataSchema::compile(const json::Value& document) {
  auto dialect = dialect_of(document);
  if (!dialect) return std::unexpected(std::move(dialect.error()));
  try {
    auto schema = std::make_shared<valijson::Schema>();
    valijson::SchemaParser parser(*dialect);
    parser.populateSchema(Adapter(document), *schema);
    MetadataSchema compiled;
    compiled.schema_ = std::move(schema);
    return compiled;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

SchemaChecker::SchemaChecker(const MetadataSchema& schema)
    : schema_(&schema), validator_(std::make_unique<valijson::Validator>()) {}
SchemaChecker::~SchemaChecker() = default;
SchemaChecker::SchemaChecker(SchemaChecker&&) noexcept = default;
SchemaChecker& SchemaChecker::operator=(SchemaChecker&&) noexcept = default;

std::vector<SchemaViolation> SchemaChecker::violations(const json::Value& value) {
  std::vector<SchemaViolation> found;
  valijson::ValidationResults results;
  try {
    validator_->validate(schema_->schema(), Adapter(value), &results);
  } catch (const std::exception& error) {
    // A pattern of the schema that std::regex cannot compile fails only once a value reaches it.
    found.push_back(SchemaViolation{"/", error.what()});
    return found;
  }
  for (const auto& error : results) {
    if (is_roll_up(error.description)) continue;
    std::string pointer = json_pointer_of(error.context);
    if (auto member = missing_member(error.description)) {
      pointer += '/';
      append_escaped(pointer, *member);
    } else if (pointer.empty()) {
      pointer = "/";
    }
    found.push_back(SchemaViolation{std::move(pointer), error.description});
  }
  return found;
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
