// The look at a schema document before valijson compiles it (see metadata_schema_parts.h).

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "library/metadata_schema_parts.h"

namespace library {

namespace {

// Members whose value is one subschema, an array of them, or an object of them, in every dialect
// valijson reads. "definitions" is not among them: valijson compiles a definition only where a
// reference reaches it, and so does this walk.
constexpr std::array<std::string_view, 9> single_subschemas = {
    "additionalItems", "additionalProperties", "contains", "not", "propertyNames",
    "if", "then", "else", "items"};
constexpr std::array<std::string_view, 5> subschema_lists = {"allOf", "anyOf", "oneOf", "items", "type"};
constexpr std::array<std::string_view, 3> subschema_maps = {"properties", "patternProperties", "dependencies"};

bool is_subschema(const json::Value& value) { return value.is_object() || value.is_boolean(); }

// valijson keeps texts of the schema as C strings: whatever follows a NUL is not part of them.
std::string as_c_string(const std::string& text) { return std::string(text.c_str()); }

struct Expansion {
  std::uint64_t depth = 0;  // levels below and including this subschema
  std::uint64_t size = 0;   // subschemas, every reference written out
};

class Walk {
 public:
  explicit Walk(const json::Value& root) : root_(root) {}

  std::expected<PatternTable, std::string> run() {
    auto whole = visit(root_, "", 0);
    if (!whole) return std::unexpected(std::move(whole.error()));
    return std::move(patterns_);
  }

 private:
  enum class State { open, done };
  struct Seen {
    State state;
    Expansion expansion;
  };

  std::expected<Expansion, std::string> visit(const json::Value& node, const std::string& location,
                                              std::size_t level) {
    auto too_deep = [&] {
      return std::unexpected("subschemas nest deeper than " + std::to_string(schema_depth_limit) +
                             " levels (references followed included) at " + shown(location));
    };
    if (level >= schema_depth_limit) return too_deep();
    // Only a reference can lead back to a subschema still open, and that case is refused there. A
    // subschema seen before may be reached again at a deeper level.
    if (auto seen = seen_.find(&node); seen != seen_.end()) {
      if (level + seen->second.expansion.depth > schema_depth_limit) return too_deep();
      return seen->second.expansion;
    }
    seen_.emplace(&node, Seen{State::open, {}});
    auto expansion = expand(node, location, level);
    if (!expansion) return expansion;
    if (expansion->size > schema_expansion_limit) {
      return std::unexpected("the schema comes to more than " + std::to_string(schema_expansion_limit) +
                             " subschemas once its references are followed (at " + shown(location) + ")");
    }
    seen_[&node] = Seen{State::done, *expansion};
    return expansion;
  }

  std::expected<Expansion, std::string> expand(const json::Value& node, const std::string& location,
                                               std::size_t level) {
    Expansion own{1, 1};
    if (!node.is_object()) return own;
    // valijson reads an object with a "$ref" member as the reference alone.
    if (auto ref = node.find("$ref"); ref != node.end() && ref->is_string()) {
      const std::string reference = as_c_string(ref->get_ref<const std::string&>());
      auto target = resolve(reference, location + "/$ref");
      if (!target) return std::unexpected(std::move(target.error()));
      if (auto seen = seen_.find(target->first); seen != seen_.end() && seen->second.state == State::open) {
        return std::unexpected("$ref `" + reference + "` at " + shown(location + "/$ref") +
                               " leads back to a subschema that contains it (" + shown(target->second) +
                               "): cyclic references are not supported");
      }
      auto below = visit(*target->first, target->second, level + 1);
      if (!below) return below;
      return Expansion{below->depth + 1, below->size + 1};
    }
    auto add = [&](const json::Value& child, const std::string& child_location) -> std::expected<void, std::string> {
      if (!is_subschema(child)) return {};
      auto below = visit(child, child_location, level + 1);
      if (!below) return std::unexpected(std::move(below.error()));
      own.depth = std::max(own.depth, below->depth + 1);
      own.size += below->size;
      if (own.size > schema_expansion_limit) own.size = schema_expansion_limit + 1;
      return {};
    };
    for (std::string_view keyword : single_subschemas) {
      auto child = node.find(keyword);
      if (child == node.end()) continue;
      auto added = add(*child, location + "/" + std::string(keyword));
      if (!added) return std::unexpected(added.error());
    }
    for (std::string_view keyword : subschema_lists) {
      auto list = node.find(keyword);
      if (list == node.end() || !list->is_array()) continue;
      for (std::size_t i = 0; i < list->size(); ++i) {
        auto added = add((*list)[i], location + "/" + std::string(keyword) + "/" + std::to_string(i));
        if (!added) return std::unexpected(added.error());
      }
    }
    for (std::string_view keyword : subschema_maps) {
      auto map = node.find(keyword);
      if (map == node.end() || !map->is_object()) continue;
      for (const auto& [name, child] : map->items()) {
        std::string child_location = location + "/" + std::string(keyword) + "/";
        append_pointer_token(child_location, name);
        if (auto added = add(child, child_location); !added) return std::unexpected(added.error());
        if (keyword == "patternProperties") {
          if (auto compiled = compile_pattern(as_c_string(name), child_location); !compiled) {
            return std::unexpected(compiled.error());
          }
        }
      }
    }
    // A divisor that is no number above 0 would end the integer check with a division fault;
    // valijson's compiler reads a numeric string as a number too.
    for (std::string_view keyword : {"multipleOf", "divisibleBy"}) {
      auto divisor = node.find(keyword);
      if (divisor != node.end() && !(divisor->is_number() && divisor->get<double>() > 0)) {
        return std::unexpected(std::string(keyword) + " at " + shown(location + "/" + std::string(keyword)) +
                               " must be a number greater than 0");
      }
    }
    if (auto pattern = node.find("pattern"); pattern != node.end() && pattern->is_string()) {
      auto compiled = compile_pattern(as_c_string(pattern->get_ref<const std::string&>()), location + "/pattern");
      if (!compiled) return std::unexpected(compiled.error());
    }
    return own;
  }

  std::expected<void, std::string> compile_pattern(const std::string& pattern, const std::string& location) {
    if (patterns_.regexes.contains(pattern)) return {};
    auto regex = platform::BoundedRegex::compile(pattern);
    if (!regex) {
      return std::unexpected("pattern `" + pattern + "` at " + shown(location) +
                             " is not a regular expression this program can run: " + regex.error());
    }
    patterns_.regexes.emplace(pattern, std::move(*regex));
    return {};
  }

  // The subschema a "#/..." reference names, with its location; a reference to another document
  // would need a fetch, which compiling never does.
  std::expected<std::pair<const json::Value*, std::string>, std::string> resolve(const std::string& reference,
                                                                                  const std::string& location) {
    const std::size_t hash = reference.find('#');
    if (hash != 0) {
      return std::unexpected("$ref `" + reference + "` at " + shown(location) +
                             " names another document; only references into this schema (\"#/...\") are followed");
    }
    std::string pointer = reference.substr(1);
    pointer.erase(pointer.find_last_not_of('/') + 1);  // as valijson does
    if (!pointer.empty() && pointer.front() != '/') {
      return std::unexpected("$ref `" + reference + "` at " + shown(location) + " is not a JSON Pointer");
    }
    const json::Value* node = &root_;
    std::size_t at = 0;
    while (at < pointer.size()) {
      const std::size_t end = pointer.find('/', at + 1);
      auto token = decoded_token(pointer.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
      at = end == std::string::npos ? pointer.size() : end;
      const json::Value* next = nullptr;
      if (token && node->is_object()) {
        if (auto member = node->find(*token); member != node->end()) next = &*member;
      } else if (token && node->is_array() && !token->empty() &&
                 token->find_first_not_of("0123456789") == std::string::npos && token->size() < 10) {
        if (const std::size_t index = std::stoul(*token); index < node->size()) next = &(*node)[index];
      }
      if (next == nullptr) {
        return std::unexpected("$ref `" + reference + "` at " + shown(location) + " names nothing in the schema");
      }
      node = next;
    }
    return std::pair{node, pointer};
  }

  // "~1" then "~0", then %-escapes, in valijson's order.
  static std::optional<std::string> decoded_token(std::string token) {
    auto replace_all = [&](std::string_view from, std::string_view to) {
      for (std::size_t at = token.find(from); at != std::string::npos; at = token.find(from, at + to.size())) {
        token.replace(at, from.size(), to);
      }
    };
    replace_all("~1", "/");
    replace_all("~0", "~");
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
      if (token[i] != '%') {
        out += token[i];
        continue;
      }
      if (i + 2 >= token.size()) return std::nullopt;
      const std::string digits = token.substr(i + 1, 2);
      if (digits.size() != 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
      }
      out += static_cast<char>(std::stoi(digits, nullptr, 16));
      i += 2;
    }
    return out;
  }

  static std::string shown(const std::string& location) { return location.empty() ? "#" : "#" + location; }

  const json::Value& root_;
  std::unordered_map<const json::Value*, Seen> seen_;
  PatternTable patterns_;
};

// valijson compiles the subschema of "propertyNames" under the cache key of the schema that holds
// it, so where a reference names that schema, the names are checked against the holder itself.
// A reference is looked up before the cache, so each "propertyNames" subschema moves to a member
// of the root of its own and is named there by a reference, which compiles the same subschema.
constexpr std::string_view lifted_member = "$propertyNamesSubschemas";

class PropertyNamesLift {
 public:
  explicit PropertyNamesLift(json::Value& root) : root_(root) {}

  void run() {
    if (!root_.is_object() || root_.contains(std::string(lifted_member))) return;
    lift(root_, 0);
    if (!lifted_.empty()) root_[std::string(lifted_member)] = std::move(lifted_);
  }

 private:
  void lift(json::Value& node, std::size_t level) {
    if (!node.is_object() || level >= schema_depth_limit || node.contains("$ref")) return;
    auto each = [&](std::string_view keyword, auto&& visit) {
      auto member = node.find(keyword);
      if (member != node.end()) visit(*member);
    };
    for (std::string_view keyword : single_subschemas) {
      each(keyword, [&](json::Value& child) { lift(child, level + 1); });
    }
    for (std::string_view keyword : subschema_lists) {
      each(keyword, [&](json::Value& list) {
        if (!list.is_array()) return;
        for (json::Value& child : list) lift(child, level + 1);
      });
    }
    for (std::string_view keyword : subschema_maps) {
      each(keyword, [&](json::Value& map) {
        if (!map.is_object()) return;
        for (auto& [name, child] : map.items()) lift(child, level + 1);
      });
    }
    each("definitions", [&](json::Value& map) {
      if (!map.is_object()) return;
      for (auto& [name, child] : map.items()) lift(child, level + 1);
    });
    each("propertyNames", [&](json::Value& names) {
      if (!is_subschema(names)) return;
      const std::string reference = "#/" + std::string(lifted_member) + "/" + std::to_string(lifted_.size());
      lifted_.push_back(std::move(names));
      names = json::Value{{"$ref", reference}};
    });
  }

  json::Value& root_;
  json::Value lifted_ = json::Value::array();
};

}  // namespace

namespace {

// valijson reads an integer divisor as a signed 64-bit one, so 2^64-1 would become -1; such a
// divisor goes to it as the number it is, a double.
void widen_divisors(json::Value& node, std::size_t level) {
  if (level >= schema_depth_limit) return;
  if (node.is_object()) {
    for (std::string_view keyword : {"multipleOf", "divisibleBy"}) {
      auto divisor = node.find(keyword);
      if (divisor != node.end() && divisor->is_number_unsigned() &&
          divisor->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        *divisor = divisor->get<double>();
      }
    }
  }
  if (node.is_structured()) {
    for (json::Value& child : node) widen_divisors(child, level + 1);
  }
}

}  // namespace

json::Value document_for_compiler(const json::Value& document) {
  json::Value copy = document;
  PropertyNamesLift(copy).run();
  widen_divisors(copy, 0);
  return copy;
}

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

std::expected<PatternTable, std::string> examine_schema_document(const json::Value& document) {
  return Walk(document).run();
}

}  // namespace library
