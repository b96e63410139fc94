// The evaluation of a value against a compiled schema (see metadata_schema_parts.h).
//
// Every violation is reported once, by the keyword that finds it, at the JSON Pointer of the
// offending instance; patterns go through the bounded ICU matcher. Numbers are compared exactly,
// whatever their size and kind (1 and 1.0 are one number), as their texts write them (a number a
// double does not hold is read as its token, metadata_schema_numbers.cpp), and `multipleOf`
// divides decimals, not binary fractions. The work of one evaluation is counted against a budget, and the violations
// kept against an allowance, so neither a schema nor a value can hold the check or fill memory.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/schema/metadata_schema_parts.h"

namespace library {

namespace {

using Value = json::Value;

// Nested evaluations of one value: the instance's depth times the nesting at one place, which
// compiling bounds; this keeps the stack safe whatever the two come to.
constexpr std::size_t evaluation_depth_limit = 2'048;

std::string number_text(double number) {
  std::string out;
  json::append_double(out, number);
  return out;
}

// The number as the schema wrote it: integers whole, others in their shortest form.
std::string number_text(const Value& number) {
  if (number.is_number_float()) return number_text(number.get<double>());
  return json::write(number);
}

// The characters of UTF-8 text: its bytes but the continuation bytes (10xxxxxx), eight at a time.
std::uint64_t code_points(const std::string& text) {
  std::uint64_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    // One bit a continuation byte, at its bottom; the multiplication sums the eight bytes.
    const std::uint64_t marks = (word & ~(word << 1) & 0x8080808080808080ull) >> 7;
    continuations += (marks * 0x0101010101010101ull) >> 56;
  }
  for (; i < text.size(); ++i) continuations += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 ? 1 : 0;
  return text.size() - continuations;
}

std::uint64_t count_of(const Value& count) {
  if (count.is_number_unsigned()) return count.get<std::uint64_t>();
  if (count.is_number_integer()) return static_cast<std::uint64_t>(count.get<std::int64_t>());
  const double number = count.get<double>();
  return number >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(number);
}

// ---- exact numbers ----

// An integer as sign and magnitude (an integral float below 2^64 included).
struct Whole {
  bool negative;
  std::uint64_t magnitude;
};

std::optional<Whole> whole_of(const Value& number) {
  if (number.is_number_unsigned()) return Whole{false, number.get<std::uint64_t>()};
  if (number.is_number_integer()) {
    const std::int64_t value = number.get<std::int64_t>();
    return Whole{value < 0, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value)};
  }
  const double value = number.get<double>();
  if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) >= 18446744073709551616.0) {
    return std::nullopt;
  }
  return Whole{value < 0, static_cast<std::uint64_t>(std::fabs(value))};
}

bool is_integral(const Value& number) {
  if (number.is_number_integer()) return true;  // number_unsigned included
  const double value = number.get<double>();
  return std::isfinite(value) && std::trunc(value) == value;
}

int compare_wholes(Whole a, Whole b) {
  if (a.magnitude == 0 && b.magnitude == 0) return 0;
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  const int by_magnitude = a.magnitude < b.magnitude ? -1 : (a.magnitude > b.magnitude ? 1 : 0);
  return a.negative ? -by_magnitude : by_magnitude;
}

// -1, 0 or 1: `a` below, equal to or above `b`, exactly.
int compare_numbers(const Value& a, const Value& b) {
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (!a.is_number_float() && !b.is_number_float()) return compare_wholes(*whole_of(a), *whole_of(b));
  const bool flipped = a.is_number_float();
  const Value& integer = flipped ? b : a;
  const double real = (flipped ? a : b).get<double>();
  int order;  // integer against real
  if (real >= 18446744073709551616.0) {
    order = -1;
  } else if (real <= -18446744073709551616.0) {
    order = 1;
  } else {
    const double truncated = std::trunc(real);
    const Whole part{truncated < 0, static_cast<std::uint64_t>(std::fabs(truncated))};
    order = compare_wholes(*whole_of(integer), part);
    if (order == 0) order = real > truncated ? -1 : (real < truncated ? 1 : 0);
  }
  return flipped ? -order : order;
}

// A number as ± mantissa × 10^exponent, from its shortest decimal form.
struct Decimal {
  std::uint64_t mantissa;
  int exponent;
};

Decimal decimal_of(const Value& number) {
  Decimal out{0, 0};
  if (auto whole = whole_of(number); whole && !number.is_number_float()) {
    out.mantissa = whole->magnitude;
  } else {
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, std::fabs(number.get<double>()), std::chars_format::scientific);
    const std::string_view shortest(text, written.ptr);
    const std::size_t e = shortest.find('e');
    int digits_after_point = 0;
    for (std::size_t i = 0; i < e; ++i) {
      if (shortest[i] == '.') {
        digits_after_point = static_cast<int>(e - i - 1);
        continue;
      }
      out.mantissa = out.mantissa * 10 + static_cast<std::uint64_t>(shortest[i] - '0');
    }
    int exponent = 0;
    std::from_chars(shortest.data() + e + (shortest[e + 1] == '+' ? 2 : 1), shortest.data() + shortest.size(),
                    exponent);
    out.exponent = exponent - digits_after_point;
  }
  while (out.mantissa != 0 && out.mantissa % 10 == 0) {
    out.mantissa /= 10;
    ++out.exponent;
  }
  return out;
}

// (a + b) mod m for a, b < m, without overflow.
std::uint64_t add_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) { return a >= m - b ? a - (m - b) : a + b; }

// Whether `value` is an integer multiple of `divisor` (> 0), in exact decimal arithmetic.
bool is_multiple(const Value& value, const Value& divisor) {
  const Decimal a = decimal_of(value);
  const Decimal b = decimal_of(divisor);
  if (a.mantissa == 0) return true;
  if (b.mantissa == 0) return false;  // never: compiling refuses a divisor of 0
  if (a.exponent >= b.exponent) {
    // a.mantissa × 10^k mod b.mantissa
    std::uint64_t rest = a.mantissa % b.mantissa;
    for (int k = a.exponent - b.exponent; k > 0 && rest != 0; --k) {
      std::uint64_t times_ten = 0;
      for (int i = 0; i < 10; ++i) times_ten = add_mod(times_ten, rest, b.mantissa);
      rest = times_ten;
    }
    return rest == 0;
  }
  // a.mantissa mod (b.mantissa × 10^k): a divisor above the value divides nothing but 0.
  std::uint64_t scaled = b.mantissa;
  for (int k = b.exponent - a.exponent; k > 0; --k) {
    if (scaled > a.mantissa / 10) return false;
    scaled *= 10;
  }
  return a.mantissa % scaled == 0;
}

// ---- equality as JSON Schema means it ----

std::size_t mix(std::size_t seed, std::size_t part) {
  return seed ^ (part + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

std::size_t integer_hash(Whole whole) {
  return mix(4, mix(whole.magnitude != 0 && whole.negative ? 1 : 0, std::hash<std::uint64_t>{}(whole.magnitude)));
}

// The hash of a number, the same for every equal number whatever its form: an integer of up to 64
// bits by its value, any other by its digits and place.
std::size_t number_hash(const ExactNumber& number) {
  if (is_integer(number) && number.digits.size() + static_cast<std::size_t>(number.exponent) <= 20) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (std::size_t i = 0; i < number.digits.size() + static_cast<std::size_t>(number.exponent) && fits; ++i) {
      const std::uint64_t digit = i < number.digits.size() ? static_cast<std::uint64_t>(number.digits[i] - '0') : 0;
      fits = magnitude <= (UINT64_MAX - digit) / 10;
      magnitude = magnitude * 10 + digit;
    }
    if (fits) return integer_hash(Whole{number.negative, magnitude});
  }
  return mix(8, mix(std::hash<std::string>{}(number.digits),
                    mix(std::hash<std::int64_t>{}(number.exponent), number.negative ? 1 : 0)));
}

// Whether the two numbers compare by what they hold with the same answer as by their decimals: a
// double's number is its shortest decimal, which is its exact value when it is an integer below
// 2^53, and lies apart from every integer when it is not.
bool exact_as_held(double number) { return std::fabs(number) < 9007199254740992.0; }

bool compare_as_held(const Value& a, const Value& b) {
  if (a.is_number_float() == b.is_number_float()) return true;
  return exact_as_held((a.is_number_float() ? a : b).get<double>());
}

// ---- formats ----

bool leap_year(std::uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Two digits at `at` whose value lies in [low, high].
std::optional<int> two_digits(std::string_view text, std::size_t at, int low, int high) {
  if (at + 2 > text.size()) return std::nullopt;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  const int value = (a - '0') * 10 + (b - '0');
  if (value < low || value > high) return std::nullopt;
  return value;
}

// RFC 3339 full-date (YYYY-MM-DD, a day the month has); `end` receives where it stops.
bool full_date(std::string_view text, std::size_t& end) {
  if (text.size() < 10) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  if (text[4] != '-' || text[7] != '-') return false;
  auto month = two_digits(text, 5, 1, 12);
  auto day = two_digits(text, 8, 1, 31);
  if (!month || !day) return false;
  const std::uint64_t year = static_cast<std::uint64_t>(std::stoi(std::string(text.substr(0, 4))));
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int limit = *month == 2 && leap_year(year) ? 29 : days[*month - 1];
  end = 10;
  return *day <= limit;
}

// RFC 3339 full-time (HH:MM:SS, optional fraction, then Z or an offset), all of `text`. A leap
// second is only ever the last second of a UTC day.
bool full_time(std::string_view text) {
  if (text.size() < 9 || text[2] != ':' || text[5] != ':') return false;
  auto hour = two_digits(text, 0, 0, 23);
  auto minute = two_digits(text, 3, 0, 59);
  auto second = two_digits(text, 6, 0, 60);
  if (!hour || !minute || !second) return false;
  std::size_t at = 8;
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = at + 1;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == at + 1) return false;
    at = digits;
  }
  const std::string_view zone = text.substr(at);
  int offset = 0;  // minutes east of UTC
  if (zone != "Z" && zone != "z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
    auto hours = two_digits(zone, 1, 0, 23);
    auto minutes = two_digits(zone, 4, 0, 59);
    if (!hours || !minutes) return false;
    offset = (zone[0] == '-' ? -1 : 1) * (*hours * 60 + *minutes);
  }
  if (*second == 60) {
    const int utc = ((*hour * 60 + *minute - offset) % 1440 + 1440) % 1440;
    return utc == 23 * 60 + 59;
  }
  return true;
}

// ---- the evaluation ----

// Whether a member of a subschema names a keyword of any dialect: the others are passed over at
// once, however many a subschema holds.
bool is_keyword(std::string_view name) {
  static const std::unordered_set<std::string_view> keywords = {"additionalItems",
                                                                "additionalProperties",
                                                                "allOf",
                                                                "anyOf",
                                                                "const",
                                                                "contains",
                                                                "dependencies",
                                                                "disallow",
                                                                "divisibleBy",
                                                                "else",
                                                                "enum",
                                                                "exclusiveMaximum",
                                                                "exclusiveMinimum",
                                                                "extends",
                                                                "format",
                                                                "if",
                                                                "items",
                                                                "maxItems",
                                                                "maxLength",
                                                                "maxProperties",
                                                                "maximum",
                                                                "minItems",
                                                                "minLength",
                                                                "minProperties",
                                                                "minimum",
                                                                "multipleOf",
                                                                "not",
                                                                "oneOf",
                                                                "pattern",
                                                                "patternProperties",
                                                                "properties",
                                                                "propertyNames",
                                                                "required",
                                                                "type",
                                                                "uniqueItems"};
  return keywords.contains(name);
}

// The violations one scope collects: a value's whole check, or the alternatives of one `anyOf`
// or `oneOf` until it is known whether they are reported. Only `room` of them are built; the
// rest are counted.
struct Found {
  std::vector<SchemaViolation> kept;
  std::size_t room = 0;       // violations
  std::size_t text_room = 0;  // bytes of their pointers and descriptions
  std::size_t text = 0;
  bool full = false;  // a violation's text did not fit: none after it is kept
  std::uint64_t count = 0;

  bool keeps() const { return !full && kept.size() < room; }
  // Keeps `violation` when its text fits, and from then on nothing when it does not.
  void keep(SchemaViolation violation) {
    const std::size_t size = violation.pointer.size() + violation.description.size();
    if (size > text_room - text) {
      full = true;
      return;
    }
    text += size;
    kept.push_back(std::move(violation));
  }
};

// One step of the instance's location, turned into a JSON Pointer only for a kept violation.
struct Step {
  std::string_view name;
  std::size_t index = 0;
  bool is_index = false;
};

class Evaluation {
 public:
  Evaluation(const CompiledSchema& schema, const NumberTokens* numbers, std::uint64_t budget)
      : schema_(schema), numbers_(numbers), budget_(budget * ticks_per_unit) {}

  bool exceeded() const { return exceeded_; }
  // In units, a part of one counted whole.
  std::uint64_t used() const { return (used_ + ticks_per_unit - 1) / ticks_per_unit; }

  // Whether `instance` satisfies `node`; with `found`, a false answer has counted at least one
  // violation there (unless the work ran out).
  bool satisfies(const Value& node, const Value& instance, Found* found) {
    const std::uint64_t members = node.is_object() ? node.size() : 0;
    if (exceeded_ || !spend(work_cost::subschema + members * work_cost::member)) return false;
    if (depth_ >= evaluation_depth_limit) {
      exceeded_ = true;
      return false;
    }
    ++depth_;
    const bool held = evaluate(node, instance, found);
    --depth_;
    return held;
  }

 private:
  // Charges `ticks` of work; false (and the check stops) once the budget would be passed.
  bool spend(std::uint64_t ticks) {
    if (ticks > budget_ - used_) {
      exceeded_ = true;
      used_ = budget_;
      return false;
    }
    used_ += ticks;
    return true;
  }
  // A member name looked up among `among` others: compared with about log2 of them.
  bool spend_lookup(std::string_view name, std::size_t among) {
    return spend((work_cost::name + name.size() * work_cost::name_byte) * (1 + std::bit_width(among)));
  }
  bool spend_text(std::string_view text) { return spend(text.size() * work_cost::text_byte); }
  // The digits of a number read as its token (or as its double's shortest decimal) and compared,
  // charged before they are read: a token can be as long as its file.
  bool spend_digits(const std::string* token) { return spend(((token ? token->size() : 24) + 1) * work_cost::digit); }
  // The processor time left, for a pattern search to stop within.
  std::int64_t ns_left() const {
    const std::uint64_t ticks = budget_ - used_;
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(ticks / ticks_per_unit * work_cost::pattern_ns_per_unit, std::uint64_t{INT64_MAX}));
  }

  bool evaluate(const Value& node, const Value& instance, Found* found) {
    if (node.is_boolean()) {
      if (node.get<bool>()) return true;
      return report(found, [] { return std::string("Value not permitted: the schema at this place is `false`."); });
    }
    if (auto reference = schema_.references.find(&node); reference != schema_.references.end()) {
      return satisfies(*reference->second, instance, found);
    }
    bool satisfied = true;
    bool properties_done = false;
    bool items_done = false;
    for (const auto& [name, value] : node.items()) {
      if (!is_keyword(name)) continue;
      bool held = true;
      if (name == "properties" || name == "patternProperties" || name == "additionalProperties") {
        if (properties_done) continue;
        properties_done = true;
        held = properties(node, instance, found);
      } else if (name == "items" || name == "additionalItems") {
        if (items_done) continue;
        items_done = true;
        held = items(node, instance, found);
      } else {
        held = keyword(node, name, value, instance, found);
      }
      if (!held) {
        satisfied = false;
        if (found == nullptr || exceeded_) return false;
      }
    }
    return satisfied;
  }

  // ---- numbers as written ----

  // The token of a number whose double is not the number its text writes, if it has one.
  const std::string* token_of(const Value& number) const {
    if (!number.is_number_float()) return nullptr;
    if (const std::string* token = schema_.numbers.find(number)) return token;
    return numbers_ != nullptr ? numbers_->find(number) : nullptr;
  }

  // -1, 0 or 1: `a` below, equal to or above `b`, as exact as they are written.
  // (Out of work, the answer is 0; the caller sees `exceeded_`.)
  int compare(const Value& a, const Value& b) {
    const std::string* token_a = token_of(a);
    const std::string* token_b = token_of(b);
    if (token_a == nullptr && token_b == nullptr && compare_as_held(a, b)) return compare_numbers(a, b);
    if (!spend_digits(token_a) || !spend_digits(token_b)) return 0;
    return compare_exact(exact_number_of(a, token_a), exact_number_of(b, token_b));
  }

  bool multiple(const Value& value, const Value& divisor) {
    const std::string* token_value = token_of(value);
    const std::string* token_divisor = token_of(divisor);
    if (token_value == nullptr && token_divisor == nullptr) return is_multiple(value, divisor);
    if (!spend_digits(token_value) || !spend_digits(token_divisor)) return false;
    const ExactNumber exact_value = exact_number_of(value, token_value);
    const ExactNumber exact_divisor = exact_number_of(divisor, token_divisor);
    if (!spend(exact_multiple_steps(exact_value, exact_divisor) * work_cost::division_step)) return false;
    return is_exact_multiple(exact_value, exact_divisor);
  }

  bool integral(const Value& number) {
    if (const std::string* token = token_of(number)) {
      if (!spend_digits(token)) return false;
      return is_integer(exact_number_of_token(*token));
    }
    return is_integral(number);
  }

  // A bound of the schema as its text writes it (or as the document holds it, without the text).
  std::string written(const Value& number) const {
    if (const std::string* token = schema_.written.find(number)) return *token;
    return number_text(number);
  }

  // Each node compared costs its share, and a text its bytes. (Out of work, false; the caller
  // sees `exceeded_`.)
  bool equal(const Value& a, const Value& b) {
    if (!spend(work_cost::node)) return false;
    if (a.is_number() && b.is_number()) return compare(a, b) == 0 && !exceeded_;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
      case Value::value_t::array:
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
          if (!equal(a[i], b[i])) return false;
        }
        return true;
      case Value::value_t::object:
        if (a.size() != b.size()) return false;
        for (const auto& [name, member] : a.items()) {
          if (!spend_lookup(name, b.size())) return false;
          auto other = b.find(name);
          if (other == b.end() || !equal(member, *other)) return false;
        }
        return true;
      case Value::value_t::string: {
        const std::string& text = a.get_ref<const std::string&>();
        if (text.size() != b.get_ref<const std::string&>().size()) return false;
        return spend(text.size() * work_cost::value_byte) && text == b.get_ref<const std::string&>();
      }
      default: return a == b;
    }
  }

  // A hash that agrees with `equal`, so that `uniqueItems` compares only the items that may be
  // equal; each node hashed costs its share, and a text its bytes. (Out of work, 0; the caller
  // sees `exceeded_`.)
  std::size_t equality_hash(const Value& value) {
    if (!spend(work_cost::node)) return 0;
    switch (value.type()) {
      case Value::value_t::null: return 1;
      case Value::value_t::boolean: return value.get<bool>() ? 3 : 2;
      case Value::value_t::number_integer:
      case Value::value_t::number_unsigned:
      case Value::value_t::number_float: {
        const std::string* token = token_of(value);
        if (token == nullptr &&
            (!value.is_number_float() || (is_integral(value) && exact_as_held(value.get<double>())))) {
          return integer_hash(*whole_of(value));
        }
        if (!spend_digits(token)) return 0;
        return number_hash(exact_number_of(value, token));
      }
      case Value::value_t::string: {
        const std::string& text = value.get_ref<const std::string&>();
        if (!spend(text.size() * work_cost::value_byte)) return 0;
        return mix(5, std::hash<std::string>{}(text));
      }
      case Value::value_t::array: {
        std::size_t seed = 6;
        for (const auto& item : value) seed = mix(seed, equality_hash(item));
        return seed;
      }
      case Value::value_t::object: {
        std::size_t seed = 7;
        for (const auto& [name, member] : value.items()) {
          if (!spend(name.size() * work_cost::value_byte)) return 0;
          seed = mix(seed, mix(std::hash<std::string>{}(name), equality_hash(member)));
        }
        return seed;
      }
      default: return 0;
    }
  }

  bool draft7() const { return schema_.dialect == SchemaDialect::draft7; }
  bool draft3() const { return schema_.dialect == SchemaDialect::draft3; }

  bool keyword(const Value& node, std::string_view name, const Value& value, const Value& instance, Found* found) {
    if (name == "type") return type(value, instance, found, false);
    if (name == "disallow" && draft3()) return type(value, instance, found, true);
    if (name == "enum") return enumerated(value, instance, found);
    if (name == "const" && draft7()) {
      return equal(value, instance) ||
             report(found, [] { return std::string("Failed to match expected value set by 'const' constraint."); });
    }
    if (name == "allOf" && !draft3()) return all_of(value, instance, found);
    if (name == "extends" && draft3())
      return value.is_array() ? all_of(value, instance, found) : satisfies(value, instance, found);
    if (name == "anyOf" && !draft3()) return any_of(value, instance, found);
    if (name == "oneOf" && !draft3()) return one_of(value, instance, found);
    if (name == "not" && !draft3()) {
      return !answer(value, instance) || report(found, [] {
        return std::string("Target should not validate against schema specified in 'not' constraint.");
      });
    }
    if (name == "if" && draft7()) {
      const bool condition = answer(value, instance);
      auto branch = node.find(condition ? "then" : "else");
      return branch == node.end() || satisfies(*branch, instance, found);
    }
    if (name == "dependencies") return dependencies(value, instance, found);
    if (name == "required" && !draft3()) return required(value, instance, found);
    if (name == "propertyNames" && draft7()) return property_names(value, instance, found);
    if (name == "contains" && draft7()) return contains(value, instance, found);
    if (name == "pattern") return pattern(value.get_ref<const std::string&>(), instance, found);
    if (name == "format") return format(value.get_ref<const std::string&>(), instance, found);
    if (name == "maximum" || name == "minimum") return bound(node, name, value, instance, found);
    if ((name == "exclusiveMaximum" || name == "exclusiveMinimum") && draft7()) {
      return bound(node, name, value, instance, found);
    }
    if ((name == "multipleOf" && !draft3()) || (name == "divisibleBy" && draft3())) {
      if (!instance.is_number() || multiple(instance, value)) return true;
      return report(found, [&] { return "Value should be a multiple of " + written(value); });
    }
    if (name == "maxLength" || name == "minLength") {
      if (!instance.is_string()) return true;
      if (!spend_text(instance.get_ref<const std::string&>())) return false;
      return size_bound(name, value, code_points(instance.get_ref<const std::string&>()), "String should be no ",
                        " characters in length.", found);
    }
    if (name == "maxItems" || name == "minItems") {
      if (!instance.is_array()) return true;
      return size_bound(name, value, instance.size(), "Array should contain no ", " elements.", found);
    }
    if ((name == "maxProperties" || name == "minProperties") && !draft3()) {
      if (!instance.is_object()) return true;
      return size_bound(name, value, instance.size(), "Object should have no ", " properties.", found);
    }
    if (name == "uniqueItems") return value.get<bool>() ? unique(instance, found) : true;
    return true;  // annotations and keywords this check does not know
  }

  // A `max…` or `min…` count against the size of the instance.
  bool size_bound(std::string_view name, const Value& count, std::uint64_t size, std::string_view before,
                  std::string_view after, Found* found) {
    const bool upper = name.starts_with("max");
    const std::uint64_t limit = count_of(count);
    if (upper ? size <= limit : size >= limit) return true;
    return report(found, [&] {
      return std::string(before) + (upper ? "more" : "fewer") + " than " + written(count) + std::string(after);
    });
  }

  bool type(const Value& types, const Value& instance, Found* found, bool disallowed) {
    auto named = [&](const std::string& type) {
      if (type == "any") return draft3();
      if (type == "array") return instance.is_array();
      if (type == "boolean") return instance.is_boolean();
      if (type == "integer") return instance.is_number() && integral(instance);
      if (type == "null") return instance.is_null();
      if (type == "number") return instance.is_number();
      if (type == "object") return instance.is_object();
      if (type == "string") return instance.is_string();
      return false;
    };
    bool permitted = false;
    if (types.is_string()) {
      permitted = named(types.get_ref<const std::string&>());
    } else {
      for (const Value& type : types) {
        if (!spend(work_cost::member)) return false;
        permitted = type.is_string() ? named(type.get_ref<const std::string&>()) : answer(type, instance);
        if (permitted) break;
      }
    }
    if (permitted != disallowed) return true;
    return report(found, [] { return std::string("Value type not permitted by 'type' constraint."); });
  }

  bool enumerated(const Value& values, const Value& instance, Found* found) {
    for (const Value& value : values) {
      if (equal(value, instance)) return true;
      if (exceeded_) return false;
    }
    return report(found, [] { return std::string("Failed to match against any enum values."); });
  }

  bool all_of(const Value& list, const Value& instance, Found* found) {
    bool satisfied = true;
    for (const Value& subschema : list) {
      if (satisfies(subschema, instance, found)) continue;
      satisfied = false;
      if (found == nullptr || exceeded_) return false;
    }
    return satisfied;
  }

  // Alternatives report into a scope of their own, holding no more than the caller could keep.
  Found alternatives_for(const Found* found) const {
    Found alternatives;
    if (found != nullptr && found->keeps()) {
      alternatives.room = found->room - found->kept.size();
      alternatives.text_room = found->text_room - found->text;
    }
    return alternatives;
  }

  bool any_of(const Value& list, const Value& instance, Found* found) {
    Found alternatives = alternatives_for(found);
    for (const Value& subschema : list) {
      if (satisfies(subschema, instance, found != nullptr ? &alternatives : nullptr)) return true;
      if (exceeded_) return false;
    }
    // None holds: what each alternative found is the report.
    adopt(found, alternatives);
    return false;
  }

  bool one_of(const Value& list, const Value& instance, Found* found) {
    Found alternatives = alternatives_for(found);
    unsigned held = 0;
    for (const Value& subschema : list) {
      if (satisfies(subschema, instance, found != nullptr ? &alternatives : nullptr)) ++held;
      if (exceeded_) return false;
      if (held > 1) break;
    }
    if (held == 1) return true;
    if (held == 0) {
      adopt(found, alternatives);
      return false;
    }
    return report(found, [] { return std::string("Failed to validate against exactly one child schema."); });
  }

  bool dependencies(const Value& map, const Value& instance, Found* found) {
    if (!instance.is_object()) return true;
    bool satisfied = true;
    for (const auto& [name, needed] : map.items()) {
      if (!spend_lookup(name, instance.size())) return false;
      if (!instance.contains(name)) continue;
      if (needed.is_array() || needed.is_string()) {
        for (const Value& other : needed.is_array() ? needed : Value::array({needed})) {
          const std::string& member = other.get_ref<const std::string&>();
          if (!spend_lookup(member, instance.size())) return false;
          if (instance.contains(member)) continue;
          satisfied = false;
          report_at(found, member, [&] { return "Missing dependency '" + member + "' of property '" + name + "'."; });
          if (found == nullptr) return false;
        }
        continue;
      }
      if (satisfies(needed, instance, found)) continue;
      satisfied = false;
      if (found == nullptr || exceeded_) return false;
    }
    return satisfied;
  }

  bool required(const Value& names, const Value& instance, Found* found) {
    if (!instance.is_object()) return true;
    bool satisfied = true;
    for (const Value& name : names) {
      const std::string& member = name.get_ref<const std::string&>();
      if (!spend_lookup(member, instance.size())) return false;
      if (instance.contains(member)) continue;
      satisfied = false;
      report_at(found, member, [&] { return "Missing required property '" + member + "'."; });
      if (found == nullptr) return false;
    }
    return satisfied;
  }

  bool properties(const Value& node, const Value& instance, Found* found) {
    if (!instance.is_object()) return true;
    bool satisfied = true;
    std::set<std::string_view> matched;
    auto held = [&](bool ok) {
      if (!ok) satisfied = false;
      return ok || (found != nullptr && !exceeded_);
    };
    if (auto listed = node.find("properties"); listed != node.end()) {
      for (const auto& [name, subschema] : listed->items()) {
        if (!spend_lookup(name, instance.size())) return false;
        auto member = instance.find(name);
        if (member == instance.end()) {
          // Draft 3 marks a required member in its own subschema.
          if (draft3() && subschema.is_object() && subschema.value("required", false)) {
            if (!held(report_at(found, name, [&] { return "Missing required property '" + name + "'."; })))
              return false;
          }
          continue;
        }
        if (!spend_lookup(name, matched.size())) return false;
        matched.insert(member.key());
        if (!held(at_member(subschema, *member, member.key(), found))) return false;
      }
    }
    if (auto patterns = node.find("patternProperties"); patterns != node.end()) {
      for (const auto& [expression, subschema] : patterns->items()) {
        for (const auto& [name, value] : instance.items()) {
          auto hit = search(expression, name);
          if (!hit) {
            if (exceeded_) return false;
            const bool ok = report_at(found, name, [&] {
              return "Could not match property name against pattern '" + expression +
                     "' within the matcher's limits (" + hit.error() + ").";
            });
            if (!held(ok)) return false;
            continue;
          }
          if (!*hit) continue;
          if (!spend_lookup(name, matched.size())) return false;
          matched.insert(name);
          if (!held(at_member(subschema, value, name, found))) return false;
        }
      }
    }
    auto additional = node.find("additionalProperties");
    if (additional == node.end() || (additional->is_boolean() && additional->get<bool>())) return satisfied;
    for (const auto& [name, value] : instance.items()) {
      if (!spend_lookup(name, matched.size())) return false;
      if (matched.contains(name)) continue;
      bool ok;
      if (additional->is_boolean()) {
        ok = report_at(found, name, [&] {
          return "Object contains a property that could not be validated using 'properties' or "
                 "'additionalProperties' constraints: '" +
                 name + "'.";
        });
      } else {
        ok = at_member(*additional, value, name, found);
      }
      if (!held(ok)) return false;
    }
    return satisfied;
  }

  bool items(const Value& node, const Value& instance, Found* found) {
    auto listed = node.find("items");
    if (!instance.is_array() || listed == node.end()) return true;
    bool satisfied = true;
    auto additional = node.find("additionalItems");
    for (std::size_t i = 0; i < instance.size(); ++i) {
      if (!spend(work_cost::node)) return false;
      bool held = true;
      if (!listed->is_array()) {
        held = at_item(*listed, instance[i], i, found);
      } else if (i < listed->size()) {
        held = at_item((*listed)[i], instance[i], i, found);
      } else if (additional == node.end() || (additional->is_boolean() && additional->get<bool>())) {
        break;
      } else if (additional->is_boolean()) {
        held = report_at(found, i, [&] {
          return "Array contains more items than allowed by items constraint (" + std::to_string(listed->size()) + ").";
        });
      } else {
        held = at_item(*additional, instance[i], i, found);
      }
      if (!held) {
        satisfied = false;
        if (found == nullptr || exceeded_) return false;
      }
    }
    return satisfied;
  }

  bool contains(const Value& subschema, const Value& instance, Found* found) {
    if (!instance.is_array()) return true;
    for (const Value& item : instance) {
      if (answer(subschema, item)) return true;
      if (exceeded_) return false;
    }
    return report(found, [] { return std::string("No item matches the subschema of the 'contains' constraint."); });
  }

  bool property_names(const Value& subschema, const Value& instance, Found* found) {
    if (!instance.is_object()) return true;
    bool satisfied = true;
    for (const auto& [name, value] : instance.items()) {
      // Each name is a value of its own to check.
      if (!spend(work_cost::subschema + name.size() * work_cost::value_byte)) return false;
      const Value name_value = name;
      Found about_name = alternatives_for(found);
      path_.push_back(Step{name});
      const bool held = satisfies(subschema, name_value, found != nullptr ? &about_name : nullptr);
      path_.pop_back();
      if (held) continue;
      satisfied = false;
      if (found == nullptr || exceeded_) return false;
      for (SchemaViolation& violation : about_name.kept) {
        violation.description = "Property name '" + name + "': " + violation.description;
      }
      adopt(found, about_name);
    }
    return satisfied;
  }

  // The items are hashed (each costs its nodes and bytes) and sorted by hash, so that only items of
  // one hash are compared; a repeat names the first item equal to it, in the order of the items.
  bool unique(const Value& instance, Found* found) {
    if (!instance.is_array()) return true;
    // Each item also costs its place in the sort.
    if (!spend(instance.size() * work_cost::node * (1 + std::bit_width(instance.size()) / 4))) return false;
    std::vector<std::pair<std::size_t, std::size_t>> hashed;  // hash, index
    hashed.reserve(instance.size());
    for (std::size_t i = 0; i < instance.size(); ++i) {
      hashed.emplace_back(equality_hash(instance[i]), i);
      if (exceeded_) return false;
    }
    std::ranges::sort(hashed);
    std::vector<std::pair<std::size_t, std::size_t>> repeats;  // index, the first item equal to it
    std::vector<std::size_t> distinct;                          // of one hash, in the order of the items
    for (std::size_t run = 0; run < hashed.size();) {
      std::size_t end = run + 1;
      while (end < hashed.size() && hashed[end].first == hashed[run].first) ++end;
      distinct.clear();
      for (std::size_t k = run; k < end; ++k) {
        const std::size_t i = hashed[k].second;
        std::optional<std::size_t> same;
        for (std::size_t earlier : distinct) {
          if (equal(instance[earlier], instance[i])) {
            same = earlier;
            break;
          }
          if (exceeded_) return false;
        }
        if (same) {
          if (found == nullptr) return false;
          repeats.emplace_back(i, *same);
        } else {
          distinct.push_back(i);
        }
      }
      run = end;
    }
    std::ranges::sort(repeats);
    for (const auto& [i, same] : repeats) {
      report(found, [&] {
        return "Elements at indexes #" + std::to_string(same) + " and #" + std::to_string(i) +
               " violate uniqueness constraint.";
      });
    }
    return repeats.empty();
  }

  bool pattern(const std::string& expression, const Value& instance, Found* found) {
    if (!instance.is_string()) return true;
    auto hit = search(expression, instance.get_ref<const std::string&>());
    if (!hit) {
      if (exceeded_) return false;
      return report(found, [&] {
        return "Could not match regex specified by 'pattern' constraint within the matcher's limits (" + hit.error() +
               ").";
      });
    }
    return *hit ||
           report(found, [] { return std::string("Failed to match regex specified by 'pattern' constraint."); });
  }

  bool format(const std::string& format, const Value& instance, Found* found) {
    if (!instance.is_string()) return true;
    const std::string& text = instance.get_ref<const std::string&>();
    if (!spend_text(text)) return false;
    std::size_t end = 0;
    if (format == "date") {
      return (full_date(text, end) && end == text.size()) ||
             report(found, [] { return std::string("String should be a valid date"); });
    }
    if (format == "time")
      return full_time(text) || report(found, [] { return std::string("String should be a valid time"); });
    if (format == "date-time") {
      const bool valid = full_date(text, end) && end < text.size() && (text[end] == 'T' || text[end] == 't') &&
                         full_time(std::string_view(text).substr(end + 1));
      return valid || report(found, [] { return std::string("String should be a valid date-time"); });
    }
    return true;  // other formats are not checked
  }

  // `maximum`/`minimum` (with draft 3 and 4's boolean `exclusive…` beside them) and draft 7's
  // numeric `exclusiveMaximum`/`exclusiveMinimum`.
  bool bound(const Value& node, std::string_view name, const Value& limit, const Value& instance, Found* found) {
    if (!instance.is_number()) return true;
    const bool upper = name == "maximum" || name == "exclusiveMaximum";
    bool exclusive = name.starts_with("exclusive");
    if (!draft7()) {
      auto flag = node.find(upper ? "exclusiveMaximum" : "exclusiveMinimum");
      exclusive = flag != node.end() && flag->is_boolean() && flag->get<bool>();
    }
    const int order = compare(instance, limit);
    const bool held = upper ? (exclusive ? order < 0 : order <= 0) : (exclusive ? order > 0 : order >= 0);
    if (held) return true;
    return report(found, [&] {
      return std::string("Expected number ") + (upper ? "less than " : "greater than ") +
             (exclusive ? "" : "or equal to ") + written(limit);
    });
  }

  std::expected<bool, std::string> search(const std::string& expression, const std::string& text) {
    const auto regex = schema_.patterns.regexes.find(expression);  // compiling put every pattern there
    if (regex == schema_.patterns.regexes.end()) return std::unexpected(std::string("pattern not compiled"));
    if (!spend_lookup(expression, schema_.patterns.regexes.size())) return std::unexpected(std::string("work"));
    // The search may take what the budget has left, and costs the processor time it took.
    std::int64_t spent_ns = 0;
    auto hit = regex->second.search(text, ns_left(), &spent_ns);
    const auto spent = static_cast<std::uint64_t>(std::max<std::int64_t>(spent_ns, 0));
    if (!spend(work_cost::pattern_clock +
               (spent * ticks_per_unit + work_cost::pattern_ns_per_unit - 1) / work_cost::pattern_ns_per_unit)) {
      return std::unexpected(std::string("work"));
    }
    if (!hit) {
      if (hit.error().allowance_spent) {
        exceeded_ = true;
        used_ = budget_;
        return std::unexpected(std::string("work"));
      }
      return std::unexpected(hit.error().reason);
    }
    return *hit;
  }

  // Whether `instance` satisfies `node`, nothing reported.
  bool answer(const Value& node, const Value& instance) { return satisfies(node, instance, nullptr); }

  bool at_member(const Value& node, const Value& instance, std::string_view name, Found* found) {
    path_.push_back(Step{name});
    const bool held = satisfies(node, instance, found);
    path_.pop_back();
    return held;
  }

  bool at_item(const Value& node, const Value& instance, std::size_t index, Found* found) {
    path_.push_back(Step{{}, index, true});
    const bool held = satisfies(node, instance, found);
    path_.pop_back();
    return held;
  }

  // The violations of a scope of alternatives, in the order found, after those already kept; a
  // violation that did not fit there fits here no better.
  static void adopt(Found* found, Found& from) {
    if (found == nullptr) return;
    found->count += from.count;
    for (SchemaViolation& violation : from.kept) {
      if (!found->keeps()) break;
      found->keep(std::move(violation));
    }
    if (from.full) found->full = true;
  }

  std::string pointer() const {
    std::string out;
    for (const Step& step : path_) {
      out += '/';
      if (step.is_index) {
        out += std::to_string(step.index);
      } else {
        append_pointer_token(out, step.name);
      }
    }
    return out.empty() ? "/" : out;
  }

  // Always false, so that a check can end in `return ok || report(...)`. The description is
  // built only for a violation that is kept.
  template <class Describe>
  bool report(Found* found, Describe describe) {
    if (found == nullptr) return false;
    ++found->count;
    if (found->keeps()) found->keep(SchemaViolation{pointer(), describe()});
    return false;
  }
  template <class Describe>
  bool report_at(Found* found, std::string_view name, Describe describe) {
    path_.push_back(Step{name});
    report(found, describe);
    path_.pop_back();
    return false;
  }
  template <class Describe>
  bool report_at(Found* found, std::size_t index, Describe describe) {
    path_.push_back(Step{{}, index, true});
    report(found, describe);
    path_.pop_back();
    return false;
  }

  const CompiledSchema& schema_;
  const NumberTokens* numbers_;
  const std::uint64_t budget_;
  std::uint64_t used_ = 0;
  bool exceeded_ = false;
  std::size_t depth_ = 0;
  std::vector<Step> path_;
};

}  // namespace

SchemaCheck evaluate_schema(const CompiledSchema& schema, const json::Value& value, std::size_t allowance,
                            const NumberTokens* numbers, std::uint64_t work_budget, std::size_t text_allowance) {
  Found found;
  found.room = allowance;
  found.text_room = text_allowance;
  Evaluation evaluation(schema, numbers, work_budget);
  evaluation.satisfies(schema.document, value, &found);
  SchemaCheck outcome;
  outcome.violations = std::move(found.kept);
  outcome.count = found.count;
  outcome.work_exceeded = evaluation.exceeded();
  outcome.work_used = evaluation.used();
  return outcome;
}

}  // namespace library
