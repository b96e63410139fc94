#pragma once
// The two halves of the schema check behind `MetadataSchema` and `SchemaChecker`: the look at the
// schema document before valijson compiles it, and the evaluation of a value against the
// compiled schema. Only metadata_schema*.cpp include this.

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "library/metadata_schema.h"
#include "platform/bounded_regex.h"

namespace valijson {
class Subschema;
}

namespace library {

// The schema nesting that compiling and checking accept, counting each reference followed as a
// level: valijson's compiler and the evaluation recurse once per level.
inline constexpr std::size_t schema_depth_limit = 128;
// The number of subschemas the schema comes to once every reference is written out in place: a
// few references that each name another twice would otherwise cost 2^n evaluations per value.
inline constexpr std::uint64_t schema_expansion_limit = 100'000;

// Every `pattern` and `patternProperties` name the schema can reach, compiled.
struct PatternTable {
  std::map<std::string, platform::BoundedRegex, std::less<>> regexes;
};

// Walks the schema document from its root as valijson's compiler will, following each "#..."
// reference into the document, and refuses what would end the compiler or the checks: a cycle of
// references (the compiler follows `{"$ref": "#"}` without end), nesting beyond
// `schema_depth_limit`, an expansion beyond `schema_expansion_limit`, a reference outside the
// document or to nowhere, and a pattern that does not compile. The error is the compiler's text
// placed after "asset.schema.json をコンパイルできません: ".
std::expected<PatternTable, std::string> examine_schema_document(const json::Value& document);

// The document as valijson's compiler is given it: the same schema, arranged around a fault of
// that compiler (see metadata_schema_walk.cpp).
json::Value document_for_compiler(const json::Value& document);

// Every violation of `value`, each once, in schema order.
std::vector<SchemaViolation> evaluate_schema(const valijson::Subschema& root, const PatternTable& patterns,
                                             const json::Value& value);

// `name` escaped as one RFC 6901 reference token, appended to `out`.
void append_pointer_token(std::string& out, std::string_view name);

}  // namespace library
