#pragma once
// The check of raw asset metadata against the repository's own JSON Schema
// (public/asset.schema.json). The schema is compiled once per validation and only read afterwards,
// from any number of threads. Compiling and evaluating are the program's own
// (metadata_schema_walk.cpp, metadata_schema_evaluation.cpp), with `pattern` run by the bounded
// ICU matcher.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/library_error.h"
#include "json/json.h"

namespace library {

struct CompiledSchema;

// The numbers of one JSON text as it writes them, for those its parsed value holds only as a
// double that is not that number: an integer beyond 64 bits, a decimal of more digits than a
// double keeps (16 or more), one beyond a double's range. The check reads each of them as its
// token, so every number is compared and divided as exact as it is written; a text without such
// numbers (nearly every one) keeps nothing.
class NumberTokens {
 public:
  NumberTokens() = default;
  // `value` is what `text` parsed to.
  static NumberTokens of(std::string_view text, const json::Value& value);
  // `elements` are the elements of the array `text` parsed to (a catalog's).
  static NumberTokens of_elements(std::string_view text, std::span<const json::Value> elements);

  // The token of `number` (a number of the value it was made for), if it is kept.
  const std::string* find(const json::Value& number) const {
    if (tokens_.empty()) return nullptr;
    auto found = tokens_.find(&number);
    return found == tokens_.end() ? nullptr : &found->second;
  }
  bool empty() const { return tokens_.empty(); }

 private:
  friend NumberTokens number_tokens_of(std::string_view, const json::Value*, std::span<const json::Value>, bool);
  std::unordered_map<const json::Value*, std::string> tokens_;
};

class MetadataSchema {
 public:
  // Compiles the schema in the dialect its "$schema" declares: draft 3, 4, or 6 and 7 (read as
  // draft 7, which keeps draft 6's keywords); draft 7 when it declares none. References are
  // followed inside the document only (JSON Pointers, `$id` base URIs and plain-name fragments),
  // so compiling never reaches the network or another file. Refused: a keyword whose value the
  // dialect does not allow (a count that is no integer of 0 or more, a divisor that is no number
  // above 0, an empty `allOf`/`anyOf`/`oneOf`), a cycle of subschemas that returns to the same place
  // of a value without descending into a member or an item, nesting or expansion at one place
  // beyond the limits, and a pattern that is too long or that the matcher cannot compile. The
  // error is the compiler's own text. Given the `text` the document was parsed from, the schema's
  // numbers are the numbers it writes (beyond a double's precision, and in the violations that
  // name them); without it, what the document holds.
  static std::expected<MetadataSchema, std::string> compile(const json::Value& document, std::string_view text = {});

  const CompiledSchema& compiled() const { return *compiled_; }

 private:
  std::shared_ptr<const CompiledSchema> compiled_;
};

// One violation as the validator describes it, at the JSON Pointer of its instance.
struct SchemaViolation {
  std::string pointer;
  std::string description;
};

// What one value's check found.
struct SchemaCheck {
  std::vector<SchemaViolation> violations;  // at most the allowances asked for, in schema order
  std::uint64_t count = 0;                  // every violation found, kept or not
  // The check ran out of its work budget and stopped: its answer is incomplete.
  bool work_exceeded = false;
  std::uint64_t work_used = 0;
};

class SchemaChecker {
 public:
  explicit SchemaChecker(const MetadataSchema& schema);

  // Appends one `metadata_schema_invalid` issue per violation of `value`, in schema order (or, when
  // the check runs out of its work budget, the one finding of `schema_work_issue`): each
  // violation is named once, by the keyword that finds it, at the JSON Pointer of its instance (a
  // member: the object's pointer, "/", the member's escaped name, also for a missing member and for
  // a member that `additionalProperties` or `propertyNames` refuses; the value itself: "/"). A
  // `false` subschema is a violation at the place it applies to. A pattern whose match stops at
  // the matcher's limits is a violation too. `file` is the issue's path; the value's string `id`
  // names the asset.
  void check(const json::Value& value, const std::filesystem::path& file, std::vector<domain::ValidationIssue>& issues,
             const NumberTokens* numbers = nullptr);
  // The same violations, in the same order (those found before the work budget ran out).
  std::vector<SchemaViolation> violations(const json::Value& value);
  // At most `allowance` of them, with their count and whether the work budget ran out. The budget
  // is one per value, about a second of processor time however the schema is made, of which an
  // ordinary asset uses a few hundredths of a percent. `numbers` are the
  // tokens of the text `value` was parsed from, when it was. The violations kept stop short of the
  // first whose pointer and description would take the text past `text_allowance` bytes.
  SchemaCheck evaluate(const json::Value& value, std::size_t allowance, const NumberTokens* numbers = nullptr,
                       std::size_t text_allowance = SIZE_MAX) const;

 private:
  const MetadataSchema* schema_;
};

// The `metadata_schema_invalid` finding of one violation of a value read from `file`, naming the
// asset `id` (the value's string `id`).
domain::ValidationIssue schema_issue(const SchemaViolation& violation, const std::optional<std::string>& id,
                                     const std::filesystem::path& file);

// The message of a check that ran out of its work budget: the value could not be checked whole.
inline constexpr std::string_view schema_work_exceeded_message =
    "asset.schema.json による検査が作業量の上限に達したため、完了できませんでした。";

// The codes::asset_schema_work_exceeded finding of a value read from `file`, naming the asset `id`.
domain::ValidationIssue schema_work_issue(const std::optional<std::string>& id, const std::filesystem::path& file);

// One check with a checker of its own.
void validate_metadata_value(const MetadataSchema& schema, const json::Value& value, const std::filesystem::path& file,
                             std::vector<domain::ValidationIssue>& issues, const NumberTokens* numbers = nullptr);

}  // namespace library
