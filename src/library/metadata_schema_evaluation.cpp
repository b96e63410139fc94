// The evaluation of a value against a compiled schema (see metadata_schema_parts.h).
//
// valijson compiles the schema; its own validator is not used. That validator reports a violation
// below `properties`, `items` and the like only through a roll-up at the parent ("Failed to
// validate item #2 in array.") that had to be filtered out, which loses every violation of a
// `false` subschema (the roll-up is its only report), of `propertyNames` (no report at all) and of
// all but the first unexpected member of `additionalProperties: false`; it runs `pattern` through
// std::regex, whose recursive matcher ends the process on a long value. Here every violation is
// reported once, by the keyword that finds it, at the JSON Pointer of the offending instance, and
// patterns go through the bounded ICU matcher.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/constraints/concrete_constraints.hpp>
#include <valijson/constraints/constraint_visitor.hpp>
#include <valijson/internal/frozen_value.hpp>
#include <valijson/subschema.hpp>

#include "library/metadata_schema_parts.h"

namespace library {

namespace {

namespace vc = valijson::constraints;
using valijson::Subschema;
using Adapter = valijson::adapters::NlohmannJsonAdapter;
using Found = std::vector<SchemaViolation>;

// Uses the JSON writer's own number format, so a limit reads in a message as it would in a JSON
// file.
std::string number_text(double number) {
  std::string out;
  json::append_double(out, number);
  return out;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives one per
// character: "タグ" is six bytes but counts as 2. The length keywords are defined in characters, so
// the byte size would not do.
std::uint64_t code_points(const std::string& text) {
  std::uint64_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// A hash that agrees with valijson's strict equality (numbers equal by value, objects whatever
// their member order), so that `uniqueItems` compares only the items that may be equal.
std::size_t equality_hash(const json::Value& value) {
  auto mix = [](std::size_t seed, std::size_t part) {
    return seed ^ (part + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
  };
  switch (value.type()) {
    case json::Value::value_t::null:
      return 1;
    case json::Value::value_t::boolean:
      return value.get<bool>() ? 3 : 2;
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_float:
      // All three number types are hashed as double, so the integer 1 and the float 1.0 get the
      // same hash. Large integers that round to the same double merely collide; the real
      // comparison still tells them apart.
      return mix(4, std::hash<double>{}(value.get<double>()));
    case json::Value::value_t::string:
      return mix(5, std::hash<std::string>{}(value.get_ref<const std::string&>()));
    case json::Value::value_t::array: {
      std::size_t seed = 6;
      for (const auto& item : value) seed = mix(seed, equality_hash(item));
      return seed;
    }
    case json::Value::value_t::object: {
      std::size_t seed = 7;
      for (const auto& [name, member] : value.items()) {
        seed = mix(seed, mix(std::hash<std::string>{}(name), equality_hash(member)));
      }
      return seed;
    }
    default:
      return 0;
  }
}

// Years divisible by 100 are leap years only when 400 divides them too: 2000 is one, 1900 is not.
bool leap_year(std::uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Two digits at `at` whose value lies in [low, high].
bool two_digits(std::string_view text, std::size_t at, int low, int high) {
  if (at + 2 > text.size()) return false;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  const int value = (a - '0') * 10 + (b - '0');
  return value >= low && value <= high;
}

// RFC 3339 full-date (YYYY-MM-DD, a day the month has); `end` receives where it stops.
bool full_date(std::string_view text, std::size_t& end) {
  if (text.size() < 10) return false;
  // The digits are checked before std::stoi runs below, which would throw on text without a
  // leading number.
  for (std::size_t i = 0; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // The month must be known to lie in 1 to 12 before it indexes `days`. The day is only held to 31
  // here; the month's own limit comes after.
  if (text[4] != '-' || text[7] != '-' || !two_digits(text, 5, 1, 12) || !two_digits(text, 8, 1, 31)) return false;
  const std::uint64_t year = static_cast<std::uint64_t>(std::stoi(std::string(text.substr(0, 4))));
  const int month = std::stoi(std::string(text.substr(5, 2)));
  const int day = std::stoi(std::string(text.substr(8, 2)));
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // For "2023-02-29" the limit is 28 and the date is refused; for "2024-02-29" it is 29 and the
  // date holds.
  const int limit = month == 2 && leap_year(year) ? 29 : days[month - 1];
  // Text after the tenth character is not looked at here, so that a date-time can share this
  // function; the caller decides what may follow.
  end = 10;
  return day <= limit;
}

// RFC 3339 full-time (HH:MM:SS, optional fraction, then Z or an offset), all of `text`.
bool full_time(std::string_view text) {
  // The shortest valid time is nine characters, such as "12:30:00Z". This also keeps the fixed
  // indexes below inside the text.
  if (text.size() < 9) return false;
  // Seconds go up to 60, since RFC 3339 allows a leap second.
  if (!two_digits(text, 0, 0, 23) || text[2] != ':' || !two_digits(text, 3, 0, 59) || text[5] != ':' ||
      !two_digits(text, 6, 0, 60)) {
    return false;
  }
  std::size_t at = 8;
  if (at < text.size() && text[at] == '.') {
    // In "12:30:00.25+09:00" the point is at 8 and the first non-digit at 11, which leaves the
    // zone "+09:00". A fraction that runs to the end of the text leaves an empty zone, which is
    // refused below because a zone is required.
    const std::size_t digits = text.find_first_not_of("0123456789", at + 1);
    if (digits == at + 1) return false;
    at = digits == std::string_view::npos ? text.size() : digits;
  }
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && two_digits(zone, 1, 0, 23) && zone[3] == ':' &&
         two_digits(zone, 4, 0, 59);
}

// Evaluates one instance against a subschema: valijson calls the `visit` overload for each
// constraint, and keywords that go deeper start another Evaluator on the child value. Two modes
// run through all of it. With a list, evaluation goes on after a violation to collect the rest;
// without one, it stops as soon as the answer is known. A constraint for another type of value
// holds, so a string passes `minimum`.
class Evaluator final : public vc::ConstraintVisitor {
 public:
  // `found` null: only the answer is wanted, and evaluation stops at the first violation.
  Evaluator(const PatternTable& patterns, const json::Value& target, std::string pointer, Found* found)
      : patterns_(patterns), target_(target), pointer_(std::move(pointer)), found_(found) {}

  // Whether the target satisfies `schema`; with `found`, a false answer has appended at least one
  // violation, and every violation is appended once.
  bool satisfies(const Subschema& schema) {
    // A `false` schema is flagged on the subschema itself and not held as a constraint, so it must
    // be asked about before the constraints are applied.
    if (schema.getAlwaysInvalid()) {
      report("Value not permitted: the schema at this place is `false`.");
      return false;
    }
    // `accept` calls back the `visit` overload for the constraint's concrete type.
    Subschema::ApplyFunction each = [this](const vc::Constraint& constraint) { return constraint.accept(*this); };
    // applyStrict returns at the first constraint that fails, which is enough when only the answer
    // counts.
    return found_ != nullptr ? schema.apply(each) : schema.applyStrict(each);
  }

  bool visit(const vc::AllOfConstraint& constraint) override {
    bool satisfied = true;
    // The callback's result tells valijson whether to go on to the next subschema, here and in the
    // other `applyTo...` calls; it is not the verdict, which is kept in `satisfied`.
    constraint.applyToSubschemas([&](unsigned, const Subschema* subschema) {
      if (satisfies(*subschema)) return true;
      satisfied = false;
      return found_ != nullptr;
    });
    return satisfied;
  }

  bool visit(const vc::AnyOfConstraint& constraint) override {
    // Violations are held back here because a failed alternative means nothing once another one
    // holds. With alternatives "string" and "number", the value 5 fails the first and passes the
    // second, and the first one's violation is dropped.
    Found alternatives;
    bool satisfied = false;
    constraint.applyToSubschemas([&](unsigned, const Subschema* subschema) {
      satisfied = check_here(*subschema, alternatives);
      return !satisfied;
    });
    // None holds: what each alternative found is the report.
    if (!satisfied) adopt(alternatives);
    return satisfied;
  }

  bool visit(const vc::OneOfConstraint& constraint) override {
    Found alternatives;
    unsigned held = 0;
    constraint.applyToSubschemas([&](unsigned, const Subschema* subschema) {
      if (check_here(*subschema, alternatives)) ++held;
      // A second match already settles the answer, so the remaining subschemas are not tried.
      return held < 2;
    });
    // With no match the alternatives explain the failure, so their violations are reported. With
    // two matches there is no failure to point at, and one general violation stands for the whole.
    if (held == 0) adopt(alternatives);
    if (held > 1) report("Failed to validate against exactly one child schema.");
    return held == 1;
  }

  bool visit(const vc::ConditionalConstraint& constraint) override {
    // The `if` subschema only chooses the branch, so failing it is no violation and it is
    // evaluated without a list. A missing branch, `then` or `else`, holds.
    const bool condition = answer(*constraint.getIfSubschema(), target_);
    const Subschema* branch = condition ? constraint.getThenSubschema() : constraint.getElseSubschema();
    return branch == nullptr || satisfies(*branch);
  }

  bool visit(const vc::ConstConstraint& constraint) override {
    // The second argument asks for strict comparison, which keeps the string "1" from equalling
    // the number 1.
    if (constraint.getValue()->equalTo(Adapter(target_), true)) return true;
    return report("Failed to match expected value set by 'const' constraint.");
  }

  bool visit(const vc::ContainsConstraint& constraint) override {
    if (!target_.is_array()) return true;
    const Subschema* subschema = constraint.getSubschema();
    if (subschema == nullptr) return true;
    // Items that do not match are no violations of their own, so only the answer is asked for. An
    // empty array has no matching item and fails.
    for (const auto& item : target_) {
      if (answer(*subschema, item)) return true;
    }
    return report("No item matches the subschema of the 'contains' constraint.");
  }

  bool visit(const vc::DependenciesConstraint& constraint) override {
    if (!target_.is_object()) return true;
    bool satisfied = true;
    constraint.applyToPropertyDependencies([&](const auto& name, const auto& needed) {
      // A dependency binds only when the property that names it is present.
      if (!target_.contains(std::string(name.c_str()))) return true;
      for (const auto& other : needed) {
        const std::string member(other.c_str());
        if (target_.contains(member)) continue;
        satisfied = false;
        // The violation is placed at the member that is missing, not at the one that needs it: if
        // `a` needs `b`, the pointer ends in "/b".
        report_at(member_pointer(member), "Missing dependency '" + member + "' of property '" + name.c_str() + "'.");
        if (found_ == nullptr) return false;
      }
      return true;
    });
    // When only the answer is wanted it is already known, so the schema dependencies are not
    // evaluated.
    if (!satisfied && found_ == nullptr) return false;
    constraint.applyToSchemaDependencies([&](const auto& name, const Subschema* subschema) {
      // The dependent subschema applies to the whole object, not to the member that triggers it,
      // so it runs in this evaluator and its violations keep the object's pointer.
      if (!target_.contains(std::string(name.c_str())) || satisfies(*subschema)) return true;
      satisfied = false;
      return found_ != nullptr;
    });
    return satisfied;
  }

  bool visit(const vc::EnumConstraint& constraint) override {
    bool listed = false;
    const Adapter target(target_);
    constraint.applyToValues([&](const valijson::adapters::FrozenValue& value) {
      // Overwritten for each value, which is sound because the callback stops at the first one
      // that is equal.
      listed = value.equalTo(target, true);
      return !listed;
    });
    return listed || report("Failed to match against any enum values.");
  }

  bool visit(const vc::FormatConstraint& constraint) override {
    if (!target_.is_string()) return true;
    const std::string& text = target_.get_ref<const std::string&>();
    const std::string& format = constraint.getFormat();
    std::size_t end = 0;
    if (format == "date") {
      // full_date ignores what follows the tenth character, so the end is compared here; otherwise
      // "2024-01-01x" would pass as a date.
      return (full_date(text, end) && end == text.size()) || report("String should be a valid date");
    }
    if (format == "time") return full_time(text) || report("String should be a valid time");
    if (format == "date-time") {
      // The order matters: `end` is only set once the date has been read, and it must be inside
      // the text before text[end] is looked at. In "2024-02-29T12:30:00Z" it is 10, the "T", and
      // full_time gets "12:30:00Z".
      const bool valid = full_date(text, end) && end < text.size() && (text[end] == 'T' || text[end] == 't') &&
                         full_time(std::string_view(text).substr(end + 1));
      return valid || report("String should be a valid date-time");
    }
    return true;  // formats valijson does not know are not checked
  }

  bool visit(const vc::LinearItemsConstraint& constraint) override {
    if (!target_.is_array()) return true;
    const std::size_t listed = constraint.getItemSubschemaCount();
    const Subschema* additional = constraint.getAdditionalItemsSubschema();
    bool satisfied = true;
    // Collected into a vector so that the loop below can go through the array's items and look up
    // the subschema by position.
    std::vector<const Subschema*> positions;
    constraint.applyToItemSubschemas([&](unsigned, const Subschema* subschema) {
      positions.push_back(subschema);
      return true;
    });
    for (std::size_t i = 0; i < target_.size(); ++i) {
      const std::string pointer = item_pointer(i);
      bool held;
      // The first `listed` items each have their own subschema and later ones share the additional
      // one; without it each later item is a violation. With two listed and four items, "/2" and
      // "/3" are reported. An array shorter than the list passes, as the loop follows the array.
      if (i < listed) {
        held = check(*positions[i], target_[i], pointer);
      } else if (additional != nullptr) {
        held = check(*additional, target_[i], pointer);
      } else {
        held = report_at(pointer, "Array contains more items than allowed by items constraint (" +
                                      std::to_string(listed) + ").");
      }
      if (!held) {
        satisfied = false;
        if (found_ == nullptr) return false;
      }
    }
    return satisfied;
  }

  bool visit(const vc::MaximumConstraint& constraint) override {
    if (!target_.is_number()) return true;
    const double value = target_.get<double>();
    const double maximum = constraint.getMaximum();
    // The exclusive form differs only when the value equals the limit: 10 against a maximum of 10
    // passes the inclusive test and fails the exclusive one.
    if (constraint.getExclusiveMaximum()) {
      return value < maximum || report("Expected number less than " + number_text(maximum));
    }
    return value <= maximum || report("Expected number less than or equal to " + number_text(maximum));
  }

  bool visit(const vc::MinimumConstraint& constraint) override {
    if (!target_.is_number()) return true;
    const double value = target_.get<double>();
    const double minimum = constraint.getMinimum();
    if (constraint.getExclusiveMinimum()) {
      return value > minimum || report("Expected number greater than " + number_text(minimum));
    }
    return value >= minimum || report("Expected number greater than or equal to " + number_text(minimum));
  }

  bool visit(const vc::MaxItemsConstraint& constraint) override {
    if (!target_.is_array() || target_.size() <= constraint.getMaxItems()) return true;
    return report("Array should contain no more than " + std::to_string(constraint.getMaxItems()) + " elements.");
  }

  bool visit(const vc::MinItemsConstraint& constraint) override {
    if (!target_.is_array() || target_.size() >= constraint.getMinItems()) return true;
    return report("Array should contain no fewer than " + std::to_string(constraint.getMinItems()) + " elements.");
  }

  bool visit(const vc::MaxLengthConstraint& constraint) override {
    if (!target_.is_string() || code_points(target_.get_ref<const std::string&>()) <= constraint.getMaxLength()) {
      return true;
    }
    return report("String should be no more than " + std::to_string(constraint.getMaxLength()) +
                  " characters in length.");
  }

  bool visit(const vc::MinLengthConstraint& constraint) override {
    if (!target_.is_string() || code_points(target_.get_ref<const std::string&>()) >= constraint.getMinLength()) {
      return true;
    }
    return report("String should be no fewer than " + std::to_string(constraint.getMinLength()) +
                  " characters in length.");
  }

  bool visit(const vc::MaxPropertiesConstraint& constraint) override {
    if (!target_.is_object() || target_.size() <= constraint.getMaxProperties()) return true;
    return report("Object should have no more than " + std::to_string(constraint.getMaxProperties()) + " properties.");
  }

  bool visit(const vc::MinPropertiesConstraint& constraint) override {
    if (!target_.is_object() || target_.size() >= constraint.getMinProperties()) return true;
    return report("Object should have no fewer than " + std::to_string(constraint.getMinProperties()) + " properties.");
  }

  bool visit(const vc::MultipleOfDoubleConstraint& constraint) override {
    if (!target_.is_number()) return true;
    const double divisor = constraint.getDivisor();
    const double value = target_.get<double>();
    // std::remainder measures the distance to the nearest multiple, so a value that rounding puts
    // just below one still counts. For 0.3 and 0.1 it gives about -2.8e-17, within the tolerance,
    // where std::fmod would give nearly 0.1.
    if (value == 0 || std::fabs(std::remainder(value, divisor)) <= std::numeric_limits<double>::epsilon()) return true;
    return report("Value should be a multiple of " + number_text(divisor));
  }

  bool visit(const vc::MultipleOfIntConstraint& constraint) override {
    if (!target_.is_number()) return true;
    const std::int64_t divisor = constraint.getDivisor();
    // Never divided by unchecked: the walk refuses any other, and this keeps it so.
    if (divisor <= 0) return report("Value should be a multiple of " + std::to_string(divisor));
    bool multiple;
    // Unsigned values are tested first because is_number_integer is true for them as well, and
    // those above the signed maximum do not fit std::int64_t. The divisor is positive by now, so
    // its cast to unsigned keeps its value.
    if (target_.is_number_unsigned()) {
      multiple = target_.get<std::uint64_t>() % static_cast<std::uint64_t>(divisor) == 0;
    } else if (target_.is_number_integer()) {
      multiple = target_.get<std::int64_t>() % divisor == 0;
    } else {
      // A float counts as a multiple when nothing is left over: 6.0 with divisor 3 leaves 0, 6.5
      // leaves 0.5.
      multiple = std::fmod(target_.get<double>(), static_cast<double>(divisor)) == 0;
    }
    return multiple || report("Value should be a multiple of " + std::to_string(divisor));
  }

  bool visit(const vc::NotConstraint& constraint) override {
    const Subschema* subschema = constraint.getSubschema();
    // Failing the inner schema is the wanted outcome here, so its violations are never collected.
    if (subschema == nullptr || !answer(*subschema, target_)) return true;
    return report("Target should not validate against schema specified in 'not' constraint.");
  }

  bool visit(const vc::PatternConstraint& constraint) override {
    if (!target_.is_string()) return true;
    const std::string pattern = constraint.getPattern<std::allocator<char>>();
    auto found = search(pattern, target_.get_ref<const std::string&>());
    // An error means the matcher gave no answer, which is not the same as no match. It still
    // counts as a violation, with the matcher's reason in the text, so that an undecided value
    // does not pass.
    if (!found) {
      return report("Could not match regex specified by 'pattern' constraint within the matcher's limits (" +
                    found.error() + ").");
    }
    return *found || report("Failed to match regex specified by 'pattern' constraint.");
  }

  bool visit(const vc::PolyConstraint&) override { return true; }  // the compiler makes none

  bool visit(const vc::PropertiesConstraint& constraint) override {
    if (!target_.is_object()) return true;
    bool satisfied = true;
    // Names covered by `properties` or `patternProperties`; what is left over goes to
    // `additionalProperties`. With property `a`, pattern "^x-" and members `a`, `x-b` and `c`,
    // only `c` is left.
    std::set<std::string, std::less<>> matched;
    // Records a failure and answers whether to go on: after a failure, only when violations are
    // being collected.
    auto held = [&](bool ok) {
      if (!ok) satisfied = false;
      return ok || found_ != nullptr;
    };
    constraint.applyToProperties([&](const auto& name, const Subschema* subschema) {
      auto member = target_.find(std::string(name.c_str()));
      if (member == target_.end()) return true;
      // Added before the member is checked, so that one failing its own subschema is not also
      // treated as an additional property.
      matched.insert(member.key());
      return held(check(*subschema, *member, member_pointer(member.key())));
    });
    if (!satisfied && found_ == nullptr) return false;
    constraint.applyToPatternProperties([&](const auto& pattern, const Subschema* subschema) {
      // Members already matched by name are not skipped: a member must satisfy its property's
      // subschema and that of each pattern its name matches.
      for (const auto& [name, value] : target_.items()) {
        auto found = search(pattern.c_str(), name);
        if (!found) {
          const std::string about = "Could not match property name against pattern '" + std::string(pattern.c_str()) +
                                    "' within the matcher's limits (" + found.error() + ").";
          if (!held(report_at(member_pointer(name), about))) return false;
          continue;
        }
        if (!*found) continue;
        matched.insert(name);
        if (!held(check(*subschema, value, member_pointer(name)))) return false;
      }
      return true;
    });
    if (!satisfied && found_ == nullptr) return false;
    const Subschema* additional = constraint.getAdditionalPropertiesSubschema();
    // Runs last because it needs the complete set of matched names.
    for (const auto& [name, value] : target_.items()) {
      if (matched.contains(name)) continue;
      const bool ok = additional != nullptr
                          ? check(*additional, value, member_pointer(name))
                          : report_at(member_pointer(name),
                                      "Object contains a property that could not be validated using 'properties' or "
                                      "'additionalProperties' constraints: '" +
                                          name + "'.");
      if (!held(ok)) return false;
    }
    return satisfied;
  }

  bool visit(const vc::PropertyNamesConstraint& constraint) override {
    if (!target_.is_object()) return true;
    bool satisfied = true;
    for (const auto& [name, value] : target_.items()) {
      // The evaluator keeps a reference to its target, so the name needs a JSON value that lives
      // as long as the evaluator does.
      const json::Value name_value = name;
      // Collected apart from the main list so that each description can first be prefixed with the
      // name. Otherwise a violation at the member's pointer would read as one about the member's
      // value.
      Found about_name;
      Evaluator evaluator(patterns_, name_value, member_pointer(name), found_ != nullptr ? &about_name : nullptr);
      if (evaluator.satisfies(*constraint.getSubschema())) continue;
      satisfied = false;
      if (found_ == nullptr) return false;
      for (SchemaViolation& violation : about_name) {
        violation.description = "Property name '" + name + "': " + violation.description;
        found_->push_back(std::move(violation));
      }
    }
    return satisfied;
  }

  bool visit(const vc::RequiredConstraint& constraint) override {
    if (!target_.is_object()) return true;
    bool satisfied = true;
    constraint.applyToRequiredProperties([&](const auto& name) {
      const std::string member(name.c_str());
      if (target_.contains(member)) return true;
      // The pointer leads to where the member would be, such as "/id" for a missing `id` at the
      // root. report_at returns false, so this can only clear `satisfied`.
      satisfied = report_at(member_pointer(member), "Missing required property '" + member + "'.");
      return found_ != nullptr;
    });
    return satisfied;
  }

  bool visit(const vc::SingularItemsConstraint& constraint) override {
    const Subschema* items = constraint.getItemsSubschema();
    if (!target_.is_array() || items == nullptr) return true;
    bool satisfied = true;
    for (std::size_t i = 0; i < target_.size(); ++i) {
      if (check(*items, target_[i], item_pointer(i))) continue;
      satisfied = false;
      if (found_ == nullptr) return false;
    }
    return satisfied;
  }

  bool visit(const vc::TypeConstraint& constraint) override {
    using Type = vc::TypeConstraint;
    bool permitted = false;
    // The listed types are alternatives, so the loop ends at the first that fits. kNumber accepts
    // integers too, while a value stored as a float does not count as kInteger.
    constraint.applyToNamedTypes([&](Type::JsonType type) {
      switch (type) {
        case Type::kAny: permitted = true; break;
        case Type::kArray: permitted = target_.is_array(); break;
        case Type::kBoolean: permitted = target_.is_boolean(); break;
        case Type::kInteger: permitted = target_.is_number_integer(); break;
        case Type::kNull: permitted = target_.is_null(); break;
        case Type::kNumber: permitted = target_.is_number(); break;
        case Type::kObject: permitted = target_.is_object(); break;
        case Type::kString: permitted = target_.is_string(); break;
      }
      return !permitted;
    });
    // Subschemas listed as types are tried only when no named type fits. They are alternatives as
    // well, so they are asked for the answer alone and one violation covers them all.
    if (!permitted) {
      constraint.applyToSchemaTypes([&](unsigned, const Subschema* subschema) {
        permitted = answer(*subschema, target_);
        return !permitted;
      });
    }
    return permitted || report("Value type not permitted by 'type' constraint.");
  }

  bool visit(const vc::UniqueItemsConstraint&) override {
    if (!target_.is_array()) return true;
    bool satisfied = true;
    // Only items with the same hash are compared, which spares an array of distinct items the
    // comparison of every pair. A multimap is needed because different items may share a hash.
    std::unordered_multimap<std::size_t, std::size_t> earlier;  // hash -> index
    for (std::size_t i = 0; i < target_.size(); ++i) {
      const std::size_t hash = equality_hash(target_[i]);
      const Adapter item(target_[i]);
      auto [from, to] = earlier.equal_range(hash);
      std::optional<std::size_t> same;
      for (auto at = from; at != to; ++at) {
        // Equal hashes prove nothing, so the items themselves are compared, and the lowest index
        // wins whatever order the map yields them in.
        if (Adapter(target_[at->second]).equalTo(item, true) && (!same || at->second < *same)) same = at->second;
      }
      if (same) {
        satisfied = false;
        // Each repeat is reported against the first occurrence: for ["a", "b", "a", "a"] the pairs
        // are #0 and #2, then #0 and #3.
        report("Elements at indexes #" + std::to_string(*same) + " and #" + std::to_string(i) +
               " violate uniqueness constraint.");
        if (found_ == nullptr) return false;
        continue;  // an equal item is already held for later comparisons
      }
      earlier.emplace(hash, i);
    }
    return satisfied;
  }

 private:
  // `schema` on another instance, reporting into this evaluation.
  bool check(const Subschema& schema, const json::Value& instance, std::string pointer) {
    // Passing on `found_` hands down the mode too: below an evaluation that wants only the answer,
    // children stop early as well.
    Evaluator evaluator(patterns_, instance, std::move(pointer), found_);
    return evaluator.satisfies(schema);
  }

  // `schema` on this instance, reporting into `into` (when violations are wanted at all).
  bool check_here(const Subschema& schema, Found& into) {
    Evaluator evaluator(patterns_, target_, pointer_, found_ != nullptr ? &into : nullptr);
    return evaluator.satisfies(schema);
  }

  // Whether `instance` satisfies `schema`, nothing reported.
  bool answer(const Subschema& schema, const json::Value& instance) {
    Evaluator evaluator(patterns_, instance, pointer_, nullptr);
    return evaluator.satisfies(schema);
  }

  // Moves the violations over, so the given list must not be read afterwards.
  void adopt(Found& violations) {
    if (found_ == nullptr) return;
    for (SchemaViolation& violation : violations) found_->push_back(std::move(violation));
  }

  // Gives three outcomes: match, no match, or an error when the pattern does not compile or the
  // matcher stops. The table normally supplies the compiled pattern, which avoids compiling it for
  // each string.
  std::expected<bool, std::string> search(std::string_view pattern, const std::string& text) {
    auto regex = patterns_.regexes.find(pattern);
    if (regex == patterns_.regexes.end()) {
      // Every pattern the compiled schema holds was compiled beside it; this is the fallback for one
      // the walk did not see.
      auto compiled = platform::BoundedRegex::compile(pattern);
      if (!compiled) return std::unexpected(compiled.error());
      auto found = compiled->search(text);
      if (!found) return std::unexpected(found.error().reason);
      return *found;
    }
    auto found = regex->second.search(text);
    if (!found) return std::unexpected(found.error().reason);
    return *found;
  }

  std::string member_pointer(std::string_view name) const {
    std::string pointer = pointer_;
    pointer += '/';
    // The name is escaped as it is appended, so a member called "a/b" becomes "/a~1b" and cannot
    // be mistaken for two levels.
    append_pointer_token(pointer, name);
    return pointer;
  }

  std::string item_pointer(std::size_t index) const { return pointer_ + "/" + std::to_string(index); }

  // Always false, so that a check can end in `return ok || report(...)`.
  bool report(std::string description) { return report_at(pointer_, std::move(description)); }
  bool report_at(const std::string& pointer, std::string description) {
    // The root's pointer is kept empty and turned into "/" only here. Were it stored as "/", the
    // pointer of a member `tags` would come out as "//tags".
    if (found_ != nullptr) found_->push_back(SchemaViolation{pointer.empty() ? "/" : pointer, std::move(description)});
    return false;
  }

  const PatternTable& patterns_;
  // A reference, so the instance must outlive the evaluator; a temporary must not be passed as the
  // target.
  const json::Value& target_;
  const std::string pointer_;
  // Not owned. Null selects the mode that only answers, and whoever starts the evaluation keeps
  // the list alive.
  Found* found_;
};

}  // namespace

// Starts at the root with an empty pointer, to which each level appends its own part. The answer
// is dropped because the list already holds it: a failing value leaves at least one violation, and
// an empty list means the value satisfies the schema.
std::vector<SchemaViolation> evaluate_schema(const Subschema& root, const PatternTable& patterns,
                                             const json::Value& value) {
  Found found;
  Evaluator(patterns, value, "", &found).satisfies(root);
  return found;
}

}  // namespace library
