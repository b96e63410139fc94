#pragma once
// Typed records: read from JSON text or from a parsed value, written in declared member order.
//
// A record is described once, by specialising `json::Record<T>`; reading, writing and the
// conversion to a generic value follow from the description. Example:
//
//   struct AssetChecksum { std::string algorithm; std::string value; };
//   struct AssetOrigin {
//     std::string account;
//     std::vector<std::string> episode_ids;
//     json::Object further;                    // undeclared keys, kept and written last
//   };
//   struct ScriptTab {
//     bool enabled = false;
//     std::optional<std::string> workflow;     // absent or null: none; written only when present
//     std::vector<std::string> accept;         // absent: empty; written only when not empty
//     bool multiple_takes = false;             // absent: false (the member's initialiser)
//   };
//
//   template <> struct json::Record<AssetChecksum> {
//     static constexpr std::string_view name = "AssetChecksum";   // "struct AssetChecksum"
//     static constexpr auto members = std::make_tuple(
//         json::field("algorithm", &AssetChecksum::algorithm),
//         json::field("value", &AssetChecksum::value));
//   };
//   template <> struct json::Record<AssetOrigin> {
//     static constexpr std::string_view name = "AssetOrigin";
//     static constexpr auto members = std::make_tuple(
//         json::field("account", &AssetOrigin::account),
//         json::field("episodeIds", &AssetOrigin::episode_ids));
//     static constexpr auto further = json::further_keys(&AssetOrigin::further);
//   };
//   template <> struct json::Record<ScriptTab> {
//     static constexpr std::string_view name = "AccountScriptTabConfig";
//     static constexpr auto members = std::make_tuple(
//         json::field("enabled", &ScriptTab::enabled),
//         json::field("workflow", &ScriptTab::workflow),
//         json::field("accept", &ScriptTab::accept, json::defaulted, json::when_not_empty),
//         json::field("multipleTakes", &ScriptTab::multiple_takes, json::defaulted));
//   };
//
//   auto tab = json::read_text<ScriptTab>(R"({"enabled": true})");     // errors with position
//   auto sum = json::read_value<AssetChecksum>(value);                  // errors without
//   std::string out = json::write_record(*tab);  // {"enabled":true,"multipleTakes":false}
//
// Description, all but `name` and `members` optional:
// - `shape`: `Shape::object_or_array` (the default; the array form lists the members in declared
//   order) or `Shape::object`. A record with further keys is read from an object only.
// - `unknown`: what an undeclared key does when the record has no `further`: `Unknown::skip`
//   (default) or `Unknown::refuse` ("unknown field `k`, expected one of `a`, `b`, `c`").
// - `further`: `json::further_keys(&T::member)`, a `json::Object` that takes every undeclared key
//   (a repeated one keeps its last value) and is written after the declared members.
// Member policies, given after the member pointer in any order:
// - reading: `json::required` (default; "missing field `x`" when absent), `json::optional`
//   (default for std::optional: absent or null give none), `json::defaulted` (absent keeps the
//   member's initial value, null refused), `json::defaulted_or_null` (null keeps it too).
// - writing: `json::always` (default), `json::when_present` (default for std::optional),
//   `json::when_not_empty` (containers and texts), `json::null_when_absent` (std::optional as null).
// Member types: std::string, bool, integers (range-checked: "invalid value: integer `-1`, expected
// u32"), double, json::Value (any value, null included), json::Object, std::vector<U>,
// std::optional<U>, std::map<std::string, U> (a JSON object; a repeated key keeps its last value),
// other records, string enums (specialise `json::Enum<E>`, below), and any type with a
// `json::Codec<T>` specialisation:
//
//   template <> struct json::Codec<MyType> {
//     static constexpr std::string_view expected = "a string";   // for messages, optional
//     template <class Source> static bool read(Source& in, MyType& out);  // false on failure,
//                                                // after in.fail(...) / in.fail_type(expected)
//     static void write(json::Writer& out, const MyType& value);
//   };
//
// String enums ("unknown variant `D`, expected one of `A`, `B`, `C`"):
//
//   template <> struct json::Enum<AccountType> {
//     static constexpr std::string_view name = "AccountType";
//     static constexpr std::array values = {std::pair{AccountType::a, std::string_view("A")}, ...};
//   };
//
// Records that embed another record's members at their own level (write-only records) write by
// hand with `json::write_members(writer, inner)` between their own begin_object/end_object.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/source.h"

namespace json {

enum class Read { required, optional, defaulted, defaulted_or_null };
enum class Write { always, when_present, when_not_empty, null_when_absent };
enum class Shape { object, object_or_array };
enum class Unknown { skip, refuse };

inline constexpr Read required = Read::required;
inline constexpr Read optional = Read::optional;
inline constexpr Read defaulted = Read::defaulted;
inline constexpr Read defaulted_or_null = Read::defaulted_or_null;
inline constexpr Write always = Write::always;
inline constexpr Write when_present = Write::when_present;
inline constexpr Write when_not_empty = Write::when_not_empty;
inline constexpr Write null_when_absent = Write::null_when_absent;

template <class T>
struct Record;
template <class E>
struct Enum;
template <class T, class = void>
struct Codec;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T>
concept described_record = requires {
  Record<T>::name;
  Record<T>::members;
};
template <class T>
concept described_enum = requires {
  Enum<T>::name;
  Enum<T>::values;
};
template <class T>
concept has_further = requires { Record<T>::further; };
template <class T>
concept has_expected = requires { Codec<T>::expected; };

template <class M>
constexpr Read default_read() {
  return is_optional_v<M> ? Read::optional : Read::required;
}
template <class M>
constexpr Write default_write() {
  return is_optional_v<M> ? Write::when_present : Write::always;
}
}  // namespace detail

template <class T, class M>
struct Member {
  std::string_view name;
  M T::* pointer;
  Read read;
  Write write;
  using owner = T;
  using type = M;
};

template <class T>
struct FurtherKeys {
  Object T::* pointer;
};

template <class T, class M, class... Policies>
constexpr Member<T, M> field(std::string_view name, M T::* pointer, Policies... policies) {
  Member<T, M> member{name, pointer, detail::default_read<M>(), detail::default_write<M>()};
  (
      [&] {
        if constexpr (std::is_same_v<Policies, Read>) {
          member.read = policies;
        } else {
          static_assert(std::is_same_v<Policies, Write>, "member policies are json::Read or json::Write");
          member.write = policies;
        }
      }(),
      ...);
  return member;
}

template <class T>
constexpr FurtherKeys<T> further_keys(Object T::* pointer) {
  return FurtherKeys<T>{pointer};
}

// "unknown field"/"unknown variant" lists: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count);

// ---------------------------------------------------------------------------------------------
// Reading and writing one value of any supported type.

template <class T, class Source>
bool read_into(Source& in, T& out) {
  return Codec<T>::read(in, out);
}

template <class T>
void write_to(Writer& out, const T& value) {
  Codec<T>::write(out, value);
}

template <class T>
std::string expected_text() {
  if constexpr (detail::has_expected<T>) {
    return std::string(Codec<T>::expected);
  } else if constexpr (detail::described_record<T>) {
    return "struct " + std::string(Record<T>::name);
  } else if constexpr (detail::described_enum<T>) {
    return "enum " + std::string(Enum<T>::name);
  } else {
    return "a value";
  }
}

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  template <class Source>
  static bool read(Source& in, std::string& out) {
    if (in.peek() != Kind::string) return in.failed() ? false : in.fail_type(expected);
    return in.take_string(out);
  }
  static void write(Writer& out, const std::string& value) { out.value(std::string_view(value)); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  template <class Source>
  static bool read(Source& in, bool& out) {
    if (in.peek() != Kind::boolean) return in.failed() ? false : in.fail_type(expected);
    return in.take_bool(out);
  }
  static void write(Writer& out, bool value) { out.value(value); }
};

// How a message names a number it found: with its value unless the source withholds values.
template <class Source>
std::string found(const Source& in, const Number& number) {
  return in.withholds_values() ? describe_kind(number) : describe(number);
}

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_unsigned_v<I>) return sizeof(I) == 8 ? "u64" : "u32";
  else return sizeof(I) == 8 ? "i64" : "i32";
}
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr std::string_view expected = detail::integer_name<I>();
  template <class Source>
  static bool read(Source& in, I& out) {
    if (in.peek() != Kind::number) return in.failed() ? false : in.fail_type(expected);
    Number number;
    if (!in.take_number(number)) return false;
    using Limits = std::numeric_limits<I>;
    switch (number.type) {
      case Number::Type::unsigned_integer:
        if (number.u <= static_cast<std::uint64_t>(Limits::max())) {
          out = static_cast<I>(number.u);
          return true;
        }
        break;
      case Number::Type::negative_integer:
        if constexpr (std::is_signed_v<I>) {
          if (number.i >= static_cast<std::int64_t>(Limits::min())) {
            out = static_cast<I>(number.i);
            return true;
          }
        }
        break;
      case Number::Type::floating:
        return in.fail("invalid type: " + found(in, number) + ", expected " + std::string(expected));
    }
    return in.fail("invalid value: " + found(in, number) + ", expected " + std::string(expected));
  }
  static void write(Writer& out, I value) { out.value(value); }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  template <class Source>
  static bool read(Source& in, double& out) {
    if (in.peek() != Kind::number) return in.failed() ? false : in.fail_type(expected);
    Number number;
    if (!in.take_number(number)) return false;
    switch (number.type) {
      case Number::Type::unsigned_integer: out = static_cast<double>(number.u); break;
      case Number::Type::negative_integer: out = static_cast<double>(number.i); break;
      case Number::Type::floating: out = number.f; break;
    }
    return true;
  }
  static void write(Writer& out, double value) { out.value(value); }
};

template <>
struct Codec<Value> {
  static constexpr std::string_view expected = "any valid JSON value";
  template <class Source>
  static bool read(Source& in, Value& out) {
    return in.take_value(out);
  }
  static void write(Writer& out, const Value& value) { out.value(value); }
};

template <>
struct Codec<Object> {
  static constexpr std::string_view expected = "a map";
  template <class Source>
  static bool read(Source& in, Object& out) {
    if (in.peek() != Kind::object) return in.failed() ? false : in.fail_type(expected);
    Value value;
    if (!in.take_value(value)) return false;
    out = std::move(value.get_ref<Object&>());
    return true;
  }
  static void write(Writer& out, const Object& object) {
    out.begin_object();
    for (const auto& [key, value] : object) {
      out.key(key);
      out.value(value);
    }
    out.end_object();
  }
};

template <class U>
struct Codec<std::optional<U>> {
  static std::string expected_for_messages() { return expected_text<U>(); }
  template <class Source>
  static bool read(Source& in, std::optional<U>& out) {
    Kind kind = in.peek();
    if (kind == Kind::invalid) return false;
    if (kind == Kind::null) {
      out.reset();
      return in.take_null();
    }
    U inner{};
    if (!Codec<U>::read(in, inner)) return false;
    out = std::move(inner);
    return true;
  }
  static void write(Writer& out, const std::optional<U>& value) {
    if (value) {
      Codec<U>::write(out, *value);
    } else {
      out.value(nullptr);
    }
  }
};

namespace detail {
template <class U, class Source>
bool read_list(Source& in, std::vector<U>& out) {
  if (in.peek() != Kind::array) return in.failed() ? false : in.fail_type("a sequence");
  if (!in.begin_array()) return false;
  out.clear();
  for (;;) {
    Step step = in.next_element();
    if (step == Step::end) return true;
    if (step == Step::failed) return false;
    U element{};
    if (!Codec<U>::read(in, element)) return false;
    out.push_back(std::move(element));
  }
}
}  // namespace detail

template <class U>
struct Codec<std::vector<U>> {
  static constexpr std::string_view expected = "a sequence";
  template <class Source>
  static bool read(Source& in, std::vector<U>& out) {
    return detail::read_list(in, out);
  }
  static void write(Writer& out, const std::vector<U>& list) {
    out.begin_array();
    for (const U& element : list) Codec<U>::write(out, element);
    out.end_array();
  }
};

// A list of bytes: a placed byte list ("json/byte_lists.h") is taken whole, and the list is
// written in one go (or diverted, when the writer diverts byte lists).
template <>
struct Codec<std::vector<std::uint8_t>> {
  static constexpr std::string_view expected = "a sequence";
  template <class Source>
  static bool read(Source& in, std::vector<std::uint8_t>& out) {
    if constexpr (requires { in.take_byte_list(out); }) {
      if (in.take_byte_list(out)) return true;
    }
    return detail::read_list(in, out);
  }
  static void write(Writer& out, const std::vector<std::uint8_t>& list) { out.byte_list(list); }
};

template <class U, class Compare>
struct Codec<std::map<std::string, U, Compare>> {
  static constexpr std::string_view expected = "a map";
  using Map = std::map<std::string, U, Compare>;
  template <class Source>
  static bool read(Source& in, Map& out) {
    if (in.peek() != Kind::object) return in.failed() ? false : in.fail_type(expected);
    if (!in.begin_object()) return false;
    out.clear();
    std::string_view key;
    for (;;) {
      Step step = in.next_key(key);
      if (step == Step::end) return true;
      if (step == Step::failed) return false;
      U element{};
      std::string name(key);
      if (!Codec<U>::read(in, element)) return false;
      out.insert_or_assign(std::move(name), std::move(element));
    }
  }
  static void write(Writer& out, const Map& map) {
    out.begin_object();
    for (const auto& [key, element] : map) {
      out.key(key);
      Codec<U>::write(out, element);
    }
    out.end_object();
  }
};

// ---------------------------------------------------------------------------------------------
// String enums: a string naming the variant, or an object with that one key and null (the
// serde-style externally tagged form).

template <class E>
struct Codec<E, std::enable_if_t<detail::described_enum<E>>> {
  template <class Source>
  static bool read(Source& in, E& out) {
    Kind kind = in.peek();
    if (kind == Kind::string) {
      std::string text;
      return in.take_string(text) && match(in, text, out);
    }
    if (kind == Kind::object) {
      if (!in.begin_object()) return false;
      std::string_view key;
      Step step = in.next_key(key);
      if (step == Step::failed) return false;
      if (step == Step::end) return in.fail("invalid value: map, expected map with a single key");
      std::string text(key);
      if (!match(in, text, out)) return false;
      if (in.peek() != Kind::null) return in.failed() ? false : in.fail_type("unit variant");
      if (!in.take_null()) return false;
      step = in.next_key(key);
      if (step == Step::item) return in.fail("invalid value: map, expected map with a single key");
      return step == Step::end;
    }
    if (kind == Kind::invalid) return false;
    if constexpr (std::is_same_v<Source, TextSource>) {
      return in.fail_next("expected value");
    } else {
      return in.fail_type("string or map");
    }
  }
  static void write(Writer& out, const E& value) { out.value(name_of(value)); }
  static std::string_view name_of(const E& value) {
    for (const auto& [variant, text] : Enum<E>::values) {
      if (variant == value) return text;
    }
    return {};
  }

 private:
  template <class Source>
  static bool match(Source& in, const std::string& text, E& out) {
    std::array<std::string_view, std::size(Enum<E>::values)> names{};
    std::size_t index = 0;
    for (const auto& [variant, name] : Enum<E>::values) {
      if (name == text) {
        out = variant;
        return true;
      }
      names[index++] = name;
    }
    std::string message = in.withholds_values() ? "unknown variant, expected "
                                                : "unknown variant `" + text + "`, expected ";
    message += one_of(names.data(), names.size());
    return in.fail(message);
  }
};

// ---------------------------------------------------------------------------------------------
// Records.

namespace detail {

template <class T>
constexpr std::size_t member_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::members)>>;
}

template <class T>
constexpr Shape shape_of() {
  if constexpr (has_further<T>) {
    return Shape::object;
  } else if constexpr (requires { Record<T>::shape; }) {
    return Record<T>::shape;
  } else {
    return Shape::object_or_array;
  }
}

template <class T>
constexpr Unknown unknown_of() {
  if constexpr (requires { Record<T>::unknown; }) {
    return Record<T>::unknown;
  } else {
    return Unknown::skip;
  }
}

template <class Tuple, class F, std::size_t... I>
constexpr void each(const Tuple& tuple, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(tuple), std::integral_constant<std::size_t, I>{}), ...);
}
template <class Tuple, class F>
constexpr void each(const Tuple& tuple, F&& f) {
  each(tuple, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Reads the value of one member that is present (a key in the object form, an element in the
// array form).
template <class Source, class T, class M>
bool read_member(Source& in, const Member<T, M>& member, T& out) {
  if (member.read == Read::defaulted_or_null || (member.read == Read::optional && !is_optional_v<M>)) {
    Kind kind = in.peek();
    if (kind == Kind::invalid) return false;
    if (kind == Kind::null) return in.take_null();
  }
  return Codec<M>::read(in, out.*member.pointer);
}

template <class T>
std::string array_text() {
  return "struct " + std::string(Record<T>::name) + " with " + std::to_string(member_count<T>()) + " elements";
}

template <class T>
std::string unknown_field_message(std::string_view key, bool withhold) {
  std::array<std::string_view, member_count<T>()> names{};
  each(Record<T>::members, [&](const auto& member, auto index) { names[index] = member.name; });
  std::string message = withhold ? "unknown field, " : "unknown field `" + std::string(key) + "`, ";
  if (names.empty()) return message + "there are no fields";
  return message + "expected " + one_of(names.data(), names.size());
}

template <class Source, class T>
bool read_object(Source& in, T& out) {
  constexpr std::size_t count = member_count<T>();
  static_assert(count <= 64, "a record has at most 64 members");
  std::bitset<count == 0 ? 1 : count> seen;
  if (!in.begin_object()) return false;
  std::string_view key;
  for (;;) {
    Step step = in.next_key(key);
    if (step == Step::end) break;
    if (step == Step::failed) return false;
    bool matched = false;
    bool ok = true;
    each(Record<T>::members, [&](const auto& member, auto index) {
      if (matched || member.name != key) return;
      matched = true;
      if (seen[index]) {
        ok = in.fail("duplicate field `" + std::string(member.name) + "`");
        return;
      }
      seen[index] = true;
      ok = read_member(in, member, out);
    });
    if (!ok) return false;
    if (matched) continue;
    if constexpr (has_further<T>) {
      Object& further = out.*(Record<T>::further.pointer);
      std::string name(key);
      Value value;
      if (!in.take_value(value)) return false;
      further.insert_or_assign(std::move(name), std::move(value));
    } else if constexpr (unknown_of<T>() == Unknown::refuse) {
      return in.fail(unknown_field_message<T>(key, in.withholds_values()));
    } else {
      if (!in.skip()) return false;
    }
  }
  bool ok = true;
  each(Record<T>::members, [&](const auto& member, auto index) {
    if (ok && !seen[index] && member.read == Read::required) {
      ok = in.fail("missing field `" + std::string(member.name) + "`");
    }
  });
  return ok;
}

template <class Source, class T>
bool read_array(Source& in, T& out) {
  if (!in.begin_array()) return false;
  bool ended = false;
  bool ok = true;
  each(Record<T>::members, [&](const auto& member, auto index) {
    if (!ok) return;
    if (!ended) {
      Step step = in.next_element();
      if (step == Step::failed) {
        ok = false;
        return;
      }
      if (step == Step::item) {
        ok = read_member(in, member, out);
        return;
      }
      ended = true;
    }
    if (member.read == Read::required) {
      ok = in.fail("invalid length " + std::to_string(index) + ", expected " + array_text<T>());
    }
  });
  if (!ok) return false;
  if (ended) return true;
  Step step = in.next_element();
  if (step == Step::item) return in.fail_surplus();
  return step == Step::end;
}

template <class M>
bool is_empty(const M& value) {
  if constexpr (is_optional_v<M>) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

}  // namespace detail

// The object and the array form of a described record on their own, for a codec that combines them
// in another way (say, an array form whose elements must all be given).
template <class Source, class T>
bool read_record_object(Source& in, T& out) {
  return detail::read_object(in, out);
}
template <class Source, class T>
bool read_record_array(Source& in, T& out) {
  return detail::read_array(in, out);
}

template <class T>
void write_members(Writer& out, const T& record) {
  detail::each(Record<T>::members, [&](const auto& member, auto) {
    using M = typename std::remove_cvref_t<decltype(member)>::type;
    const M& value = record.*member.pointer;
    switch (member.write) {
      case Write::always:
      case Write::null_when_absent: break;
      case Write::when_present:
      case Write::when_not_empty:
        if (detail::is_empty(value)) return;
        break;
    }
    out.key(member.name);
    Codec<M>::write(out, value);
  });
  if constexpr (detail::has_further<T>) {
    for (const auto& [key, value] : record.*(Record<T>::further.pointer)) {
      out.key(key);
      out.value(value);
    }
  }
}

// The compiled reader and writer of one described record. Their members are defined out of line,
// so a record's header can declare them instantiated elsewhere:
//
//   extern template struct json::RecordReader<AssetChecksum>;
//   extern template struct json::RecordWriter<AssetChecksum>;
//
// and one source file instantiates them (`template struct json::RecordReader<AssetChecksum>;`):
// a file that merely names the record, or reads a record holding it, then compiles neither. A
// record that is only written declares the writer alone.
template <class T>
struct RecordReader {
  static bool read(TextSource& in, T& out);
  static bool read(ValueSource& in, T& out);
};
template <class T>
struct RecordWriter {
  static void write(Writer& out, const T& record);
};

template <class T>
struct Codec<T, std::enable_if_t<detail::described_record<T>>> {
  template <class Source>
  static bool read(Source& in, T& out) {
    return RecordReader<T>::read(in, out);
  }
  static void write(Writer& out, const T& record) { RecordWriter<T>::write(out, record); }
};

namespace detail {
template <class Source, class T>
bool read_described(Source& in, T& out) {
  Kind kind = in.peek();
  if (kind == Kind::object) return read_object(in, out);
  if constexpr (shape_of<T>() == Shape::object_or_array) {
    if (kind == Kind::array) return read_array(in, out);
  }
  if (kind == Kind::invalid) return false;
  return in.fail_type(expected_text<T>());
}
}  // namespace detail

template <class T>
bool RecordReader<T>::read(TextSource& in, T& out) {
  return detail::read_described(in, out);
}
template <class T>
bool RecordReader<T>::read(ValueSource& in, T& out) {
  return detail::read_described(in, out);
}
template <class T>
void RecordWriter<T>::write(Writer& out, const T& record) {
  out.begin_object();
  write_members(out, record);
  out.end_object();
}

// ---------------------------------------------------------------------------------------------
// Equality by the description: the declared members in turn and then the further keys. Generic
// values (json::Value, json::Object, the further keys) compare by kind as `equal(Value, Value)`
// does, so 1, 1u and 1.0 differ and key order does not matter; lists compare by position,
// optionals by presence and then value, maps key by key, nested records by their own description,
// anything else by its ==.

namespace detail {
template <class M>
struct is_vector : std::false_type {};
template <class U, class A>
struct is_vector<std::vector<U, A>> : std::true_type {};
template <class M>
struct is_text_map : std::false_type {};
template <class U, class Compare, class A>
struct is_text_map<std::map<std::string, U, Compare, A>> : std::true_type {};

template <class M>
bool equal_values(const M& a, const M& b) {
  if constexpr (std::is_same_v<M, Value>) {
    return json::equal(a, b);
  } else if constexpr (is_optional_v<M>) {
    return a.has_value() == b.has_value() && (!a.has_value() || equal_values(*a, *b));
  } else if constexpr (is_vector<M>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal_values(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (is_text_map<M>::value) {
    // Both maps hold their keys sorted, so equal maps line up entry by entry.
    if (a.size() != b.size()) return false;
    for (auto l = a.begin(), r = b.begin(); l != a.end(); ++l, ++r) {
      if (l->first != r->first || !equal_values(l->second, r->second)) return false;
    }
    return true;
  } else if constexpr (described_record<M>) {
    bool same = true;
    each(Record<M>::members,
         [&](const auto& member, auto) { same = same && equal_values(a.*member.pointer, b.*member.pointer); });
    if constexpr (has_further<M>) {
      same = same && equal_values(a.*(Record<M>::further.pointer), b.*(Record<M>::further.pointer));
    }
    return same;
  } else {
    return a == b;
  }
}
}  // namespace detail

template <class T>
bool equal(const T& a, const T& b) {
  return detail::equal_values(a, b);
}

// ---------------------------------------------------------------------------------------------
// Front API.

template <class T>
std::expected<T, Error> read_text(std::string_view text) {
  TextSource in(text);
  T out{};
  if (!Codec<T>::read(in, out) || !in.finish()) return std::unexpected(in.error());
  return out;
}

// As read_text, for text that holds secrets: no message quotes a value, a key or a variant of the
// text ("invalid type: string, expected u32"); field names of the record are still named.
template <class T>
std::expected<T, Error> read_secret_text(std::string_view text) {
  TextSource in(text);
  in.withhold_values();
  T out{};
  if (!Codec<T>::read(in, out) || !in.finish()) return std::unexpected(in.error());
  return out;
}

template <class T>
std::expected<T, Error> read_value(const Value& value) {
  ValueSource in(value);
  T out{};
  if (!Codec<T>::read(in, out)) return std::unexpected(in.error());
  return out;
}

// As read_value, for a value the caller gives up: its byte lists and generic values are moved into
// the record rather than copied (see ValueSource::take_from), so `value` is not to be read again.
template <class T>
std::expected<T, Error> take_value(Value& value) {
  ValueSource in(value, ValueSource::take_from);
  T out{};
  if (!Codec<T>::read(in, out)) return std::unexpected(in.error());
  return out;
}

template <class T>
std::string write_record(const T& record, Form form = Form::compact, int indent = 2) {
  Writer out(form, indent);
  Codec<T>::write(out, record);
  return out.take();
}

// Appends the record to `output` in the compact or the pretty form, or writes it into a writer
// (a member value, a list element) of a record written by hand.
template <class T>
void write_into(const T& record, std::string& output, Form form = Form::compact, int indent = 2) {
  Writer out(output, form, indent);
  Codec<T>::write(out, record);
}
template <class T>
void write_into(const T& record, Writer& output) {
  Codec<T>::write(output, record);
}

// Pretty with two spaces and a final newline, as the program's files are written.
template <class T>
std::string write_record_file_text(const T& record) {
  std::string text = write_record(record, Form::pretty, 2);
  text.push_back('\n');
  return text;
}

// Reads back our own compact output; unlike `parse` it has no depth limit, so a record holding
// generic values of the full permitted depth still converts.
Value value_from_own_text(std::string_view text);

template <class T>
Value to_value(const T& record) {
  return value_from_own_text(write_record(record, Form::compact));
}

}  // namespace json
