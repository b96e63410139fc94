// Compiling a schema document (see metadata_schema_parts.h): the program's own reading of the
// document, so that every reference, count and keyword means what the dialect says, and nothing
// in the document can end the process or hold the check without end.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "library/schema/metadata_schema_parts.h"

namespace library {

namespace {

using Value = json::Value;
using Failure = std::unexpected<std::string>;

// Deeper JSON than the reader accepts is no schema of ours; the walks below recurse once per level.
constexpr std::size_t document_depth_limit = 128;

// Booleans pass in every dialect, so a `true` or `false` may be a schema here too. Whatever passes
// this test must have an entry in `nodes_`, which is why index() records booleans beside objects.
bool is_subschema(const Value& value) { return value.is_object() || value.is_boolean(); }

// Messages show a pointer in fragment form without percent-encoding; the empty pointer of the root
// comes out as a bare `#`.
std::string shown(std::string_view pointer) { return "#" + std::string(pointer); }

// ---- URIs (RFC 3986), enough to resolve `$id` and `$ref` inside one document ----

struct Uri {
  // An absent part and an empty one differ: `a?` has an empty query and `a` has none. resolve()
  // and without_fragment() both depend on that, so a plain string would not do.
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;

  static Uri parse(std::string_view text) {
    Uri uri;
    if (auto hash = text.find('#'); hash != std::string_view::npos) {
      uri.fragment = std::string(text.substr(hash + 1));
      text = text.substr(0, hash);
    }
    if (auto question = text.find('?'); question != std::string_view::npos) {
      uri.query = std::string(text.substr(question + 1));
      text = text.substr(0, question);
    }
    // A colon at position 0 leaves no name whose first letter could be read. A colon further along
    // in a path, as in `a/b:c`, makes no scheme, because `/` is not among the allowed characters;
    // the text then stays whole as the path.
    if (auto colon = text.find(':'); colon != std::string_view::npos && colon > 0) {
      const std::string_view name = text.substr(0, colon);
      const bool scheme = std::isalpha(static_cast<unsigned char>(name[0])) &&
                          name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
                              std::string_view::npos;
      if (scheme) {
        uri.scheme = std::string(name);
        text = text.substr(colon + 1);
      }
    }
    if (text.starts_with("//")) {
      text = text.substr(2);
      const std::size_t slash = text.find('/');
      uri.authority = std::string(text.substr(0, slash));
      text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    uri.path = std::string(text);
    return uri;
  }

  // This spelling is the key of `resources_` and the first half of the keys of `anchors_`, so
  // index() and resolve() must both build it here. An empty authority still writes its `//`, which
  // brings `document_base` back exactly as it was given.
  std::string without_fragment() const {
    std::string out;
    if (scheme) out += *scheme + ":";
    if (authority) out += "//" + *authority;
    out += path;
    if (query) out += "?" + *query;
    return out;
  }

  // Moves the path segment by segment from `input` to `output`, and `..` takes the last segment
  // back off. For `/a/b/../c` the output grows to `/a/b`, shrinks to `/a` at `/../`, and ends as
  // `/a/c`. Each pass shortens the input, so the loop ends.
  static std::string remove_dot_segments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
      if (input.starts_with("../")) {
        input.remove_prefix(3);
      } else if (input.starts_with("./")) {
        input.remove_prefix(2);
      } else if (input.starts_with("/./")) {
        // Two of the three characters go; the second slash stays to open the next segment.
        input.remove_prefix(2);
      } else if (input == "/.") {
        input = "/";
      } else if (input.starts_with("/../") || input == "/..") {
        // A size of 3 means the input is exactly `/..`, which leaves a slash behind so that the
        // result still ends as a directory.
        input = input.size() == 3 ? std::string_view("/") : input.substr(3);
        const std::size_t last = output.rfind('/');
        // With no slash left in the output everything in it is erased, so a `..` above the root is
        // dropped instead of failing.
        output.erase(last == std::string::npos ? 0 : last);
      } else if (input == "." || input == "..") {
        input = {};
      } else {
        // A leading slash belongs to the segment it opens, so the search starts behind it.
        // Starting at 0 would find that same slash, move nothing and loop forever.
        const std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
        output += input.substr(0, next);
        input = next == std::string_view::npos ? std::string_view() : input.substr(next);
      }
    }
    return output;
  }

  // RFC 3986 section 5.2.2.
  static Uri resolve(const Uri& base, const Uri& reference) {
    Uri target;
    if (reference.scheme) {
      target = reference;
      target.path = remove_dot_segments(reference.path);
      return target;
    }
    target.scheme = base.scheme;
    // The fragment comes from the reference alone; one in the base is never inherited.
    target.fragment = reference.fragment;
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = remove_dot_segments(reference.path);
      target.query = reference.query;
      return target;
    }
    target.authority = base.authority;
    // This is the way of a reference such as `#/definitions/tag`: with no path of its own it keeps
    // the path and query of the base, and so names the resource it stands in.
    if (reference.path.empty()) {
      target.path = base.path;
      target.query = reference.query ? reference.query : base.query;
      return target;
    }
    target.query = reference.query;
    if (reference.path.front() == '/') {
      target.path = remove_dot_segments(reference.path);
    } else if (base.authority && base.path.empty()) {
      target.path = remove_dot_segments("/" + reference.path);
    } else {
      // The reference replaces what follows the last slash of the base: `parts.json` against
      // `/asset.schema.json` becomes `/parts.json`.
      const std::size_t last = base.path.rfind('/');
      const std::string merged = (last == std::string::npos ? std::string() : base.path.substr(0, last + 1)) +
                                 reference.path;
      target.path = remove_dot_segments(merged);
    }
    return target;
  }
};

// The base of a document without an `$id` of its own: references relative to it that no `$id`
// of the document names lead to another document.
constexpr std::string_view document_base = "tolmira-schema:///asset.schema.json";

// Gives nothing when a `%` is not followed by two hexadecimal digits, which resolve() reports as a
// reference that names nothing. A `+` is kept as it is.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const std::string digits(text.substr(i + 1, 2));
    if (digits.size() != 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return std::nullopt;
    }
    // The digits were checked just above, so the conversion cannot throw. The index then moves by
    // two here and by one more in the loop head, past the whole escape.
    out += static_cast<char>(std::stoi(digits, nullptr, 16));
    i += 2;
  }
  return out;
}

// ---- the keywords of each dialect ----

enum class Holds { one, list, map, one_or_list };
// Whether a subschema applies at the same place of the value as its holder (and so can form a
// cycle there) or at a member, an item or a member's name.
enum class Where { here, below };

// `holds` tells index() whether the schemas are the value itself, its items or its members, and
// tells check_subschemas() which shape to demand. `where` decides whether reach() records an edge
// for the cycle check; marking a `here` keyword as `below` would let an endless recursion through.
struct Keyword {
  std::string_view name;
  Holds holds;
  Where where;
};

// The older dialects read this table as well, and keyword_of() takes out the names they lack. The
// array size must match the entries: a larger one would add entries with an empty name, which
// would then match a member called "".
constexpr std::array<Keyword, 14> draft7_keywords = {{
    {"additionalItems", Holds::one, Where::below},
    {"additionalProperties", Holds::one, Where::below},
    {"allOf", Holds::list, Where::here},
    {"anyOf", Holds::list, Where::here},
    {"contains", Holds::one, Where::below},
    {"definitions", Holds::map, Where::below},
    {"dependencies", Holds::map, Where::here},
    {"else", Holds::one, Where::here},
    {"if", Holds::one, Where::here},
    {"items", Holds::one_or_list, Where::below},
    {"not", Holds::one, Where::here},
    {"oneOf", Holds::list, Where::here},
    {"patternProperties", Holds::map, Where::below},
    {"properties", Holds::map, Where::below},
}};
constexpr std::array<Keyword, 3> draft7_more = {{
    {"propertyNames", Holds::one, Where::below},
    {"then", Holds::one, Where::here},
    {"type", Holds::list, Where::here},  // draft 3 only: a type may be a schema
}};
constexpr std::array<Keyword, 2> draft3_keywords = {{
    {"extends", Holds::one_or_list, Where::here},
    {"disallow", Holds::list, Where::here},
}};

// A keyword the dialect lacks is treated like an unknown member: index() walks its value as plain
// data, so identifiers in it count for nothing, and check() does not descend into it. In draft 4
// this holds for `if`, for example. A reference may still point into such a value.
std::optional<Keyword> keyword_of(std::string_view name, SchemaDialect dialect) {
  for (const auto& keyword : draft7_keywords) {
    if (keyword.name != name) continue;
    if (dialect == SchemaDialect::draft3 && (name == "allOf" || name == "anyOf" || name == "oneOf" || name == "not" ||
                                             name == "if" || name == "else" || name == "contains")) {
      return std::nullopt;
    }
    if (dialect == SchemaDialect::draft4 && (name == "if" || name == "else" || name == "contains")) return std::nullopt;
    return keyword;
  }
  for (const auto& keyword : draft7_more) {
    if (keyword.name != name) continue;
    if (name == "type" && dialect != SchemaDialect::draft3) return std::nullopt;
    if (name == "then" && dialect != SchemaDialect::draft7) return std::nullopt;
    if (name == "propertyNames" && dialect != SchemaDialect::draft7) return std::nullopt;
    return keyword;
  }
  if (dialect == SchemaDialect::draft3) {
    for (const auto& keyword : draft3_keywords) {
      if (keyword.name == name) return keyword;
    }
  }
  return std::nullopt;
}

std::string_view id_keyword(SchemaDialect dialect) { return dialect == SchemaDialect::draft7 ? "$id" : "id"; }

// An integer of 0 or more, as written (`token`) when the document's double does not hold it.
bool is_count(const Value& value, const std::string* token) {
  // The token decides when there is one, because the double may have been rounded:
  // `1.00000000000000000001` becomes 1.0 as a double and would pass as a count, though it is no
  // integer.
  if (token != nullptr) {
    const ExactNumber number = exact_number_of_token(*token);
    return !number.negative && is_integer(number);
  }
  if (value.is_number_unsigned()) return true;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 0;
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // A count written as `3.0` is accepted. Infinity must be refused by name, since it equals its
    // own floor.
    return std::isfinite(number) && number >= 0 && std::floor(number) == number;
  }
  return false;
}

// ---- the compiler ----

class Compiler {
 public:
  // `root_` refers to the document inside `out`, and all the maps are keyed by addresses in it, so
  // the document must be in its final place before this is built and must not be moved or changed
  // afterwards.
  Compiler(CompiledSchema& out) : out_(out), root_(out.document), dialect_(out.dialect) {}

  // The order matters. References can point forwards, so every node and identifier must be indexed
  // before the first one is resolved, and the edges in `here` are complete only when every reached
  // subschema has been checked.
  std::expected<void, std::string> run() {
    if (auto indexed = index(root_, "", Uri::parse(document_base), true, 0); !indexed) return indexed;
    if (auto reached = reach_all(); !reached) return reached;
    return check_cycles();
  }

 private:
  // What the compiler knows of one object or boolean. index() fills the pointer and base, reach()
  // the edges, and visit() the mark and the two totals.
  struct Node {
    std::string pointer;
    Uri base;
    std::vector<const Value*> here;  // subschemas applied at the same place of the value
    // `open` means the node lies on the path visit() is following now, so meeting it again is a
    // cycle. `done` means its depth and size are final and can be reused.
    enum class Mark { none, open, done } mark = Mark::none;
    // Levels on the longest chain through `here`, this node included: 1 for a node without edges.
    std::uint64_t depth = 0;
    // How many subschemas are applied from here at one place, this one included. A target named
    // twice counts twice.
    std::uint64_t size = 0;
  };

  // Every object and boolean of the document with its pointer and base URI; the identifiers of the
  // subschemas (`$id` on a schema, never inside an `enum` or an unknown keyword) by their URI.
  std::expected<void, std::string> index(const Value& node, const std::string& pointer, Uri base, bool schema,
                                         std::size_t level) {
    // Checked before anything is done with the node, so the recursion, and the stack it uses, stay
    // bounded however deep the document is.
    if (level >= document_depth_limit) {
      return Failure("the schema nests deeper than " + std::to_string(document_depth_limit) + " levels at " +
                     shown(pointer));
    }
    // A `$ref` hides the members beside it, an identifier included, just as check() reads none of
    // them.
    if (schema && node.is_object() && !node.contains("$ref")) {
      if (auto id = node.find(id_keyword(dialect_)); id != node.end() && id->is_string()) {
        Uri named = Uri::resolve(base, Uri::parse(id->get_ref<const std::string&>()));
        const std::optional<std::string> fragment = named.fragment;
        // The fragment must go before `named` becomes the base, and before it serves as a key,
        // since lookups are made by the URI without one.
        named.fragment.reset();
        // A fragment such as `#tag` gives the node a plain name inside its resource. An empty
        // fragment, or one that starts with `/`, is no plain name, and the URI then names the node
        // as a resource. Both maps keep the first entry when an identifier occurs twice.
        if (fragment && !fragment->empty() && fragment->front() != '/') {
          anchors_.emplace(named.without_fragment() + "#" + *fragment, &node);
        } else {
          resources_.emplace(named.without_fragment(), &node);
        }
        base = std::move(named);
      }
    }
    // Only the root has an empty pointer. It is registered under the base in force after its own
    // identifier was read, so `#` finds it with or without one; if the identifier already
    // registered it, this changes nothing.
    if (pointer.empty()) resources_.emplace(base.without_fragment(), &node);
    // Plain data gets an entry as well, because a reference may point at an object inside it.
    // Without the entry, the lookup in check() would throw.
    if (node.is_object() || node.is_boolean()) nodes_.emplace(&node, Node{pointer, base, {}});
    if (!node.is_structured()) return {};
    if (node.is_array()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        auto done = index(node[i], pointer + "/" + std::to_string(i), base, false, level + 1);
        if (!done) return done;
      }
      return {};
    }
    for (const auto& [name, child] : node.items()) {
      std::string child_pointer = pointer + "/";
      append_pointer_token(child_pointer, name);
      // Inside plain data no name is a keyword, which keeps an `$id` within an `enum` from
      // becoming an identifier.
      const std::optional<Keyword> keyword = schema ? keyword_of(name, dialect_) : std::nullopt;
      // Takes the values that need no unfolding: unknown members, scalars, and an array where a
      // single schema belongs, which check_subschemas() refuses if the schema is reached. A
      // boolean such as `additionalProperties: false` gets its entry this way.
      if (!keyword || !child.is_structured() || (keyword->holds == Holds::one && child.is_array())) {
        auto done = index(child, child_pointer, base, keyword && keyword->holds != Holds::map, level + 1);
        if (!done) return done;
        continue;
      }
      if (child.is_array()) {
        for (std::size_t i = 0; i < child.size(); ++i) {
          // The list itself is skipped over as a node but still counts as a level of nesting,
          // hence 2.
          auto done = index(child[i], child_pointer + "/" + std::to_string(i), base, true, level + 2);
          if (!done) return done;
        }
        continue;
      }
      if (keyword->holds == Holds::map) {
        // The map itself is a schema to a reference that names it (`#/definitions`): an object
        // whose members are read as keywords, as every other object a reference can reach.
        nodes_.emplace(&child, Node{child_pointer, base, {}});
        // The names here are chosen by the schema's writer and are not keywords: a property called
        // `items` is a schema of its own, and its value is indexed as one.
        for (const auto& [member, grandchild] : child.items()) {
          std::string member_pointer = child_pointer + "/";
          append_pointer_token(member_pointer, member);
          auto done = index(grandchild, member_pointer, base, true, level + 2);
          if (!done) return done;
        }
        continue;
      }
      auto done = index(child, child_pointer, base, true, level + 1);
      if (!done) return done;
    }
    return {};
  }

  // Checks every subschema the root reaches, by its members and by its references.
  std::expected<void, std::string> reach_all() {
    // The root has no holder to pass it to reach(), so it is entered by hand. From there check()
    // adds to `pending_` through reach() until nothing new turns up. A definition that nothing
    // refers to is therefore never checked.
    pending_.push_back(&root_);
    reached_.insert(&root_);
    order_.push_back(&root_);
    while (!pending_.empty()) {
      const Value* node = pending_.back();
      pending_.pop_back();
      if (auto checked = check(*node); !checked) return checked;
    }
    return {};
  }

  // The edge is recorded even when the node is already known, since the cycle check needs every
  // edge. The node is queued only the first time, which is what ends the walk on a schema that
  // refers to itself.
  void reach(const Value* node, Node& from, Where where) {
    if (where == Where::here) from.here.push_back(node);
    if (reached_.insert(node).second) {
      pending_.push_back(node);
      order_.push_back(node);
    }
  }

  std::expected<void, std::string> check(const Value& node) {
    // `info` stays valid while other nodes are reached: index() has finished, and nothing is added
    // to `nodes_` after it.
    Node& info = nodes_.at(&node);
    if (node.is_boolean()) return {};
    auto wrong = [&](std::string_view name, std::string_view what) {
      return Failure(std::string(name) + " at " + shown(info.pointer + "/" + std::string(name)) + " must be " +
                     std::string(what));
    };
    if (auto ref = node.find("$ref"); ref != node.end()) {
      // A reference stands for the whole subschema: its other members are not read.
      if (!ref->is_string()) return wrong("$ref", "a text");
      auto target = resolve(ref->get_ref<const std::string&>(), info);
      if (!target) return Failure(std::move(target.error()));
      out_.references.emplace(&node, *target);
      // The target applies where the reference stands, so a chain of references that closes on
      // itself shows up as a cycle.
      reach(*target, info, Where::here);
      return {};
    }
    // A member goes through both checks, first the subschemas it holds and then its plain value;
    // each lets pass the names it does not handle.
    for (const auto& [name, value] : node.items()) {
      if (auto keyword = keyword_of(name, dialect_)) {
        auto held = check_subschemas(*keyword, value, info, wrong);
        if (!held) return held;
      }
      auto valid = check_value(name, value, info.pointer, wrong);
      if (!valid) return valid;
    }
    return {};
  }

  template <class Wrong>
  std::expected<void, std::string> check_subschemas(const Keyword& keyword, const Value& value, Node& info,
                                                    Wrong& wrong) {
    const std::string_view name = keyword.name;
    const bool draft3 = dialect_ == SchemaDialect::draft3;
    switch (keyword.holds) {
      case Holds::one:
        // Draft 3 and 4 read `additionalItems` and `additionalProperties` as a schema or a boolean,
        // which is the same thing here.
        if (!is_subschema(value)) return wrong(name, "a schema");
        reach(&value, info, keyword.where);
        return {};
      case Holds::one_or_list:
        if (is_subschema(value)) {
          reach(&value, info, keyword.where);
          return {};
        }
        [[fallthrough]];
      case Holds::list:
        if (name == "type" || name == "disallow") {
          // Draft 3: a type name or a schema, alone or in a list.
          if (value.is_string()) return {};
          if (!value.is_array()) return wrong(name, "a type name, a schema or a list of them");
          for (const Value& element : value) {
            // Only objects become subschemas here. A boolean in the list is refused, unlike in the
            // other keywords that hold schemas.
            if (element.is_object()) {
              reach(&element, info, keyword.where);
            } else if (!element.is_string()) {
              return wrong(name, "a type name, a schema or a list of them");
            }
          }
          return {};
        }
        if (!value.is_array())
          return wrong(name, keyword.holds == Holds::list ? "a list of schemas" : "a schema or a list of schemas");
        // Applies to keywords that must be a list. One that may also be a single schema, such as
        // `items`, may be an empty list.
        if (keyword.holds == Holds::list && value.empty()) return wrong(name, "a list of at least one schema");
        for (const Value& element : value) {
          if (!is_subschema(element)) return wrong(name, "a list of schemas");
          reach(&element, info, keyword.where);
        }
        return {};
      case Holds::map:
        if (!value.is_object()) return wrong(name, "an object of schemas");
        for (const auto& [member, child] : value.items()) {
          if (name == "dependencies" && (child.is_array() || (draft3 && child.is_string()))) {
            // A lone name, which draft 3 allows, is wrapped in a list so that one loop checks both
            // forms.
            for (const Value& needed : child.is_array() ? child : Value::array({child})) {
              if (!needed.is_string()) return wrong(name, "an object of schemas or lists of member names");
            }
            continue;
          }
          if (!is_subschema(child)) return wrong(name, "an object of schemas");
          // A definition applies nowhere until a reference names it.
          if (name != "definitions") reach(&child, info, keyword.where);
          // The member name is itself a regular expression here, so it is compiled now and a bad
          // one is reported with its place in the schema.
          if (name == "patternProperties") {
            std::string location = info.pointer + "/patternProperties/";
            append_pointer_token(location, member);
            if (auto compiled = compile_pattern(member, location); !compiled) return compiled;
          }
          // In draft 3 `required` is a flag on the property's own schema. check_value() leaves the
          // draft 3 form alone, so this is where it is checked.
          if (name == "properties" && draft3 && child.is_object()) {
            if (auto required = child.find("required"); required != child.end() && !required->is_boolean()) {
              return Failure("required at " + shown(nodes_.at(&child).pointer + "/required") +
                             " must be true or false");
            }
          }
        }
        return {};
    }
    return {};
  }

  template <class Wrong>
  std::expected<void, std::string> check_value(std::string_view name, const Value& value, const std::string& pointer,
                                               Wrong& wrong) {
    const bool draft7 = dialect_ == SchemaDialect::draft7;
    const bool draft3 = dialect_ == SchemaDialect::draft3;
    constexpr std::array<std::string_view, 6> counts = {"maxLength", "minLength",     "maxItems",
                                                        "minItems",  "maxProperties", "minProperties"};
    if (std::ranges::find(counts, name) != counts.end()) {
      // Draft 3 has no such keywords, so whatever they hold is ignored like any unknown member.
      if (draft3 && (name == "maxProperties" || name == "minProperties")) return {};
      return is_count(value, out_.numbers.find(value)) ? std::expected<void, std::string>{}
                                                       : wrong(name, "an integer of 0 or more");
    }
    if (name == "multipleOf" || (draft3 && name == "divisibleBy")) {
      // Each dialect has one name for the divisor. Only `multipleOf` in draft 3 leaves here, as an
      // unknown member.
      if (draft3 != (name == "divisibleBy")) return {};
      // A divisor that is no number above 0 would have the check divide by it.
      bool positive = false;
      if (value.is_number()) {
        // The sign and zero are read from the exact number: `1e-400` is 0 as a double, but its
        // token keeps it above 0.
        const ExactNumber divisor = exact_number_of(value, out_.numbers.find(value));
        positive = !divisor.is_zero() && !divisor.negative;
      }
      return positive ? std::expected<void, std::string>{} : wrong(name, "a number greater than 0");
    }
    if (name == "maximum" || name == "minimum") {
      return value.is_number() ? std::expected<void, std::string>{} : wrong(name, "a number");
    }
    if (name == "exclusiveMaximum" || name == "exclusiveMinimum") {
      // Draft 7 gives the limit itself here, while the older dialects have a flag that belongs to
      // `maximum` or `minimum`.
      if (draft7) return value.is_number() ? std::expected<void, std::string>{} : wrong(name, "a number");
      return value.is_boolean() ? std::expected<void, std::string>{} : wrong(name, "true or false");
    }
    if (name == "type" && !draft3) {
      static constexpr std::array<std::string_view, 7> types = {"array",  "boolean", "integer", "null",
                                                                "number", "object",  "string"};
      auto known = [&](const Value& type) {
        return type.is_string() && std::ranges::find(types, type.get_ref<const std::string&>()) != types.end();
      };
      if (known(value)) return {};
      // An empty list passes too, as `all_of` holds for no elements; the same goes for `required`
      // below.
      if (value.is_array() && std::ranges::all_of(value, known)) return {};
      return wrong(name, "a type name or a list of type names");
    }
    if (name == "required" && !draft3) {
      if (!value.is_array() || !std::ranges::all_of(value, [](const Value& v) { return v.is_string(); })) {
        return wrong(name, "a list of member names");
      }
      return {};
    }
    if (name == "enum") return value.is_array() ? std::expected<void, std::string>{} : wrong(name, "a list");
    if (name == "uniqueItems")
      return value.is_boolean() ? std::expected<void, std::string>{} : wrong(name, "true or false");
    if (name == "format") return value.is_string() ? std::expected<void, std::string>{} : wrong(name, "a text");
    if (name == "pattern") {
      if (!value.is_string()) return wrong(name, "a text");
      return compile_pattern(value.get_ref<const std::string&>(), pointer + "/pattern");
    }
    return {};
  }

  // Both length limits are applied before compiling, because the compiling is what uses the
  // memory. Patterns are shared by their text, so one that is used many times is compiled and
  // counted once.
  std::expected<void, std::string> compile_pattern(const std::string& pattern, const std::string& location) {
    if (out_.patterns.regexes.contains(pattern)) return {};
    if (pattern.size() > pattern_length_limit) {
      return Failure("the pattern at " + shown(location) + " is " + std::to_string(pattern.size()) +
                     " bytes long; a pattern may have at most " + std::to_string(pattern_length_limit));
    }
    // Eight patterns of the full 4,096 bytes fill the 32,768 exactly; one more byte in a further
    // pattern is refused.
    pattern_bytes_ += pattern.size();
    if (pattern_bytes_ > schema_pattern_length_limit) {
      return Failure("the schema's patterns come to more than " + std::to_string(schema_pattern_length_limit) +
                     " bytes (at " + shown(location) + ")");
    }
    auto regex = platform::BoundedRegex::compile(pattern);
    if (!regex) {
      return Failure("pattern `" + pattern + "` at " + shown(location) +
                     " is not a regular expression this program can run: " + regex.error());
    }
    out_.patterns.regexes.emplace(pattern, std::move(*regex));
    return {};
  }

  // The subschema `reference` names, from the subschema `from`.
  std::expected<const Value*, std::string> resolve(const std::string& reference, const Node& from) {
    const std::string at = shown(from.pointer + "/$ref");
    // The reference is read against the base of the subschema it stands in, so the same text can
    // name different nodes under different identifiers.
    Uri target = Uri::resolve(from.base, Uri::parse(reference));
    const std::string fragment = target.fragment.value_or("");
    target.fragment.reset();
    const std::string document = target.without_fragment();
    auto resource = resources_.find(document);
    if (resource == resources_.end()) {
      return Failure("$ref `" + reference + "` at " + at +
                     " names another document; only references into this schema are followed");
    }
    auto nothing = [&] { return Failure("$ref `" + reference + "` at " + at + " names nothing in the schema"); };
    const Value* node = resource->second;
    // The form is chosen on the raw fragment, before percent-decoding. An anchor needs no schema
    // test at the end, since index() registers only objects as anchors. An empty fragment skips
    // the loop below and names the resource itself.
    if (!fragment.empty() && fragment.front() != '/') {
      auto anchor = anchors_.find(document + "#" + fragment);
      if (anchor == anchors_.end()) return nothing();
      return anchor->second;
    }
    auto pointer = percent_decoded(fragment);
    if (!pointer) return nothing();
    std::size_t position = 0;
    // `position` stands on the slash before the next token. In `/definitions/a~1b` the first pass
    // takes characters 1 to 11, `definitions`, and moves to 12; the second takes `a~1b`, which
    // unescapes to `a/b`, and ends the loop. A slash at the very end asks for a member with an
    // empty name.
    while (position < pointer->size()) {
      const std::size_t end = pointer->find('/', position + 1);
      std::string token =
          pointer->substr(position + 1, end == std::string::npos ? std::string::npos : end - position - 1);
      position = end == std::string::npos ? pointer->size() : end;
      // `~1` must be undone before `~0`, or `~01` would turn into `/` instead of `~1`. Each search
      // goes on behind the replaced character, so that `~00` gives `~0` and is not unescaped
      // twice.
      for (std::size_t i = token.find("~1"); i != std::string::npos; i = token.find("~1", i + 1))
        token.replace(i, 2, "/");
      for (std::size_t i = token.find("~0"); i != std::string::npos; i = token.find("~0", i + 1))
        token.replace(i, 2, "~");
      const Value* next = nullptr;
      if (node->is_object()) {
        if (auto member = node->find(token); member != node->end()) next = &*member;
      } else if (node->is_array() && !token.empty() && token.size() < 10 &&
                 token.find_first_not_of("0123456789") == std::string::npos && (token == "0" || token[0] != '0')) {
        // With fewer than ten digits the index is at most 999,999,999, so the conversion cannot
        // overflow; `01` was turned away as no proper index.
        if (const std::size_t index = std::stoul(token); index < node->size()) next = &(*node)[index];
      }
      if (next == nullptr) return nothing();
      node = next;
    }
    // The pointer may end on a list, a text or a number, for which `nodes_` need not have an
    // entry.
    if (!is_subschema(*node)) return Failure("$ref `" + reference + "` at " + at + " names no schema");
    return node;
  }

  // Refuses a cycle among the subschemas that apply at one place of a value, and nesting or
  // expansion there beyond the limits.
  std::expected<void, std::string> check_cycles() {
    // Starting at the root alone would not do: edges into members and items are not in `here`, so
    // each such subschema begins a place of its own at level 0. Nodes already done return at once.
    for (const Value* node : order_) {
      if (auto seen = visit(*node, 0); !seen) return Failure(std::move(seen.error()));
    }
    return {};
  }

  // Walks depth first along `here`, with `level` counting the subschemas above this one at the
  // same place. Each node is worked out once and its totals reused, so the cost follows the number
  // of edges and not the expanded size.
  std::expected<void, std::string> visit(const Value& node, std::size_t level) {
    Node& info = nodes_.at(&node);
    if (info.mark == Node::Mark::done) {
      // A finished node can be met again further down than before, so its stored depth is added to
      // the present level. At level 127 a node of depth 1 just fits the limit of 128; one of depth
      // 2 does not.
      if (level + info.depth > schema_depth_limit) return too_deep(info);
      return {};
    }
    if (level >= schema_depth_limit) return too_deep(info);
    info.mark = Node::Mark::open;
    std::uint64_t depth = 1;
    std::uint64_t size = 1;
    for (const Value* child : info.here) {
      Node& below = nodes_.at(child);
      // A recursion through `properties` or `items` does not come here, because those edges were
      // never recorded.
      if (below.mark == Node::Mark::open) {
        return Failure("the subschema at " + shown(info.pointer) + " leads back to " + shown(below.pointer) +
                       " at the same place of the value, without descending into a member or an item: cyclic "
                       "references are not supported");
      }
      if (auto seen = visit(*child, level + 1); !seen) return seen;
      depth = std::max(depth, below.depth + 1);
      // The sum is held one above the limit, so it cannot overflow and still counts as too large.
      // If each definition has an `allOf` of two references to the next, a size S becomes 1 + 2 ×
      // (1 + S): 1, 5, 13 and so on, passing 100,000 at the fifteenth step.
      size = std::min<std::uint64_t>(size + below.size, schema_expansion_limit + 1);
    }
    if (size > schema_expansion_limit) {
      return Failure("the schema comes to more than " + std::to_string(schema_expansion_limit) +
                     " subschemas at one place of the value once its references are followed (at " +
                     shown(info.pointer) + ")");
    }
    info.mark = Node::Mark::done;
    info.depth = depth;
    info.size = size;
    return {};
  }

  static Failure too_deep(const Node& info) {
    return Failure("subschemas nest deeper than " + std::to_string(schema_depth_limit) +
                   " levels at one place of the value (references followed included) at " + shown(info.pointer));
  }

  CompiledSchema& out_;
  const Value& root_;
  SchemaDialect dialect_;
  // Keyed by address in the compiled document, not by content: two equal subschemas in different
  // places stay apart.
  std::unordered_map<const Value*, Node> nodes_;
  // The schema each URI without a fragment names. A reference whose URI is not here is taken to
  // lead to another document.
  std::unordered_map<std::string, const Value*> resources_;
  // Plain-name fragments, under the full `URI#name`, so one name may be used again beneath another
  // base.
  std::unordered_map<std::string, const Value*> anchors_;
  std::vector<const Value*> pending_;
  // Holds what was ever queued, including nodes already checked, and so keeps each node from being
  // queued twice.
  std::unordered_set<const Value*> reached_;
  std::vector<const Value*> order_;  // the reached subschemas, in the order they were found
  std::size_t pattern_bytes_ = 0;    // of the distinct patterns compiled
};

}  // namespace

// The inverse of the unescaping in resolve(): `a/b~c` becomes `a~1b~0c`. Going character by
// character means an escape just written is never escaped again.
void append_pointer_token(std::string& out, std::string_view name) {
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

std::expected<std::shared_ptr<const CompiledSchema>, std::string> compile_schema_document(const json::Value& document,
                                                                                          SchemaDialect dialect,
                                                                                          std::string_view text) {
  // Built in place: the compiled form points into its own copy of the document.
  auto compiled = std::make_shared<CompiledSchema>();
  compiled->document = document;
  compiled->dialect = dialect;
  // The tokens are looked up for the copy and not for the caller's document, and before the
  // compiler runs, because its checks of counts and divisors ask for them.
  compiled->numbers = number_tokens_of(text, &compiled->document, {}, false);
  compiled->written = number_tokens_of(text, &compiled->document, {}, true);
  // Turned away before compiling, since the walk starts by looking up the root in `nodes_`, which
  // holds objects and booleans only.
  if (!is_subschema(compiled->document)) return Failure(std::string("the schema is neither an object nor a boolean"));
  if (auto done = Compiler(*compiled).run(); !done) return Failure(std::move(done.error()));
  // Handed out as const, so that no holder can change the document and leave the stored addresses
  // pointing nowhere.
  return std::shared_ptr<const CompiledSchema>(std::move(compiled));
}

}  // namespace library
