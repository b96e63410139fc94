#pragma once
// The two halves of the schema check behind `MetadataSchema` and `SchemaChecker`: compiling the
// schema document (metadata_schema_walk.cpp) and evaluating a value against it
// (metadata_schema_evaluation.cpp). Only metadata_schema*.cpp include this.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "library/schema/metadata_schema.h"
#include "platform/bounded_regex.h"

namespace library {

// The nesting of subschemas that apply to one place of a value (references followed included):
// the evaluation recurses once per level, and only descending into a member or an item ends a
// recursive schema.
inline constexpr std::size_t schema_depth_limit = 128;
// The subschemas that apply to one place of a value once every reference is written out: a few
// references that each name another twice would otherwise cost 2^n evaluations per place.
inline constexpr std::uint64_t schema_expansion_limit = 100'000;

// Compiling a pattern costs hundreds of bytes of memory per character; real patterns are short.
inline constexpr std::size_t pattern_length_limit = 4'096;
inline constexpr std::size_t schema_pattern_length_limit = 32'768;

enum class SchemaDialect { draft3, draft4, draft7 };

// Every `pattern` and `patternProperties` name the schema holds, compiled.
struct PatternTable {
  std::map<std::string, platform::BoundedRegex, std::less<>> regexes;
};

// The schema document with what the evaluation needs beside it. The document is never changed
// after compiling, so the addresses of its nodes stay valid as long as the schema lives.
struct CompiledSchema {
  json::Value document;
  SchemaDialect dialect = SchemaDialect::draft7;
  // The subschema each "$ref" names, by the object holding the "$ref".
  std::unordered_map<const json::Value*, const json::Value*> references;
  PatternTable patterns;
  // The document's numbers as its text writes them: those a double does not hold (for the
  // arithmetic), and every one the document holds as a double (for the violations that name one).
  NumberTokens numbers;
  NumberTokens written;
};

// Compiles `document` in `dialect`: resolves every reference inside the document (JSON Pointers,
// `$id` base URIs and plain-name fragments), checks each keyword's value, compiles every pattern
// and refuses what the evaluation could not finish: a reference to another document or to
// nowhere, a cycle of subschemas that returns to the same place of a value without descending
// into a member or an item, and nesting or expansion at one place beyond the limits above. The
// error is the text placed after "asset.schema.json をコンパイルできません: ". `text`, when not
// empty, is what `document` was parsed from.
std::expected<std::shared_ptr<const CompiledSchema>, std::string> compile_schema_document(const json::Value& document,
                                                                                          SchemaDialect dialect,
                                                                                          std::string_view text);

// The tokens of `text` for the numbers of `root` (or, without it, of the elements of the array the
// text holds): those a double does not hold exactly, or with `every_float` every number the value
// holds as a double.
NumberTokens number_tokens_of(std::string_view text, const json::Value* root, std::span<const json::Value> elements,
                              bool every_float);

// ---- exact numbers ----

// A number as sign, digits and a power of ten: digits × 10^exponent, without leading or trailing
// zeros (none for zero, which is never negative). An exponent written beyond ±10^17 is held at that
// bound: a number that small lies below every double, and two of them compare by their digits.
struct ExactNumber {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;

  bool is_zero() const { return digits.empty(); }
};

// A JSON number token (or any text of its form with a "+" allowed in the exponent).
ExactNumber exact_number_of_token(std::string_view token);
// The number `value` (a JSON number) stands for: its token when there is one, else the integer it
// holds or the shortest decimal of its double (which is the token whenever a double can hold it).
ExactNumber exact_number_of(const json::Value& value, const std::string* token);

// -1, 0 or 1: `a` below, equal to or above `b`.
int compare_exact(const ExactNumber& a, const ExactNumber& b);
bool is_integer(const ExactNumber& number);
// Whether `value` is an integer multiple of `divisor` (above 0), and how many steps of one digit
// against 9 of the divisor the long division takes.
bool is_exact_multiple(const ExactNumber& value, const ExactNumber& divisor);
std::uint64_t exact_multiple_steps(const ExactNumber& value, const ExactNumber& divisor);

// The work one value's check may do. A unit is about a quarter of a microsecond of one core's
// processor time: a second is `schema_work_units_per_second` units, and the budget of one value
// is about a second, however the schema and the value are made. Each piece of work is charged at
// least the processor time it takes (build/schema_benchmark prints, for every construction that can
// cost much, its processor time per value beside the units charged), counted in ticks of 1/1,024
// unit so that small pieces add up. An ordinary asset costs about a hundred units under the
// fixture schema, and a heavy one (50 tags, 50 aliases, 2,000 characters of description) under two
// thousand under a realistic schema: a twentieth of a percent of the budget at the most.
inline constexpr std::uint64_t schema_work_units_per_second = 4'000'000;
inline constexpr std::uint64_t schema_work_budget = 4'000'000;
inline constexpr std::uint64_t ticks_per_unit = 1'024;

// What the pieces of work cost, in ticks.
namespace work_cost {
// A subschema applied to one place of the value, and each of its members read (a keyword or not).
inline constexpr std::uint64_t subschema = 1'024;
inline constexpr std::uint64_t member = 256;
// A member name looked up among n others (`required`, `properties`, `patternProperties`,
// `additionalProperties`, `dependencies`, an object compared): this much, and a tick a byte of the
// name, for each of the 1 + log2(n) names it is compared with.
inline constexpr std::uint64_t name = 256;
inline constexpr std::uint64_t name_byte = 1;
// A node of two values compared or of an item hashed or sorted (`const`, `enum`, `uniqueItems`), an
// item of an array walked, and each byte of a text compared or hashed.
inline constexpr std::uint64_t node = 192;
inline constexpr std::uint64_t value_byte = 2;
// A byte of a text counted or scanned (lengths, formats).
inline constexpr std::uint64_t text_byte = 8;
// A digit of a number read as its token or compared, and a step of a long division (one digit of
// the dividend against 9 of the divisor).
inline constexpr std::uint64_t digit = 16;
inline constexpr std::uint64_t division_step = 64;
// A pattern search costs the processor time it takes, a unit for each quarter of a microsecond,
// and a unit more for reading the clock around it.
inline constexpr std::uint64_t pattern_ns_per_unit = 1'000'000'000 / schema_work_units_per_second;
inline constexpr std::uint64_t pattern_clock = 1'024;
}  // namespace work_cost

// At most `allowance` violations of `value`, in schema order, holding at most `text_allowance`
// bytes of pointers and descriptions, with the count of all of them. `numbers` are the tokens of
// the text `value` was parsed from, if any.
SchemaCheck evaluate_schema(const CompiledSchema& schema, const json::Value& value, std::size_t allowance,
                            const NumberTokens* numbers = nullptr, std::uint64_t work_budget = schema_work_budget,
                            std::size_t text_allowance = SIZE_MAX);

// `name` escaped as one RFC 6901 reference token, appended to `out`.
void append_pointer_token(std::string& out, std::string_view name);

}  // namespace library
