/*
 * Turns values into JSON text, compares them by kind and words them for messages. The append
 * functions produce single strings and numbers at the end of a buffer, and Writer builds on them,
 * adding separators and indentation. Each value passes through before_value, which decides from
 * the innermost open container whether a comma or line break is due, unless key has just written
 * them. While byte lists are diverted, a second stack beside the container flags tracks the
 * current place, from which a list's pointer is built. write drives a Writer over a whole generic
 * value.
 */
#include "json/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/byte_lists.h"
#include "json/record.h"
#include "json/source.h"
#include "json/lexical.h"

namespace json {

namespace {

// 0: written as it stands; 1: needs an escape; 2: start of a multi-byte sequence to check.
constexpr std::array<unsigned char, 256> write_classes = [] {
  // Entries not set below stay 0, so printable ASCII other than the quote and backslash, and also
  // 0x7F, is copied unchanged.
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[static_cast<std::size_t>(c)] = 1;
  classes['"'] = 1;
  classes['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) classes[static_cast<std::size_t>(c)] = 2;
  return classes;
}();

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The largest 64-bit value has 20 digits, so the buffer cannot run out and the result needs no
// check. The same holds for append_signed, with a sign and at most 19 digits. to_chars writes no
// terminator, hence the append up to result.ptr.
void append_unsigned(std::string& out, std::uint64_t number) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void append_signed(std::string& out, std::int64_t number) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

// A non-negative integer is the unsigned kind however it was built (Value(5) makes
// number_integer), so kinds are judged by value, not by nlohmann's tag alone.
enum class NumberKind { unsigned_integer, negative_integer, floating, none };

NumberKind number_kind(const Value& value) {
  switch (value.type()) {
    case Value::value_t::number_unsigned: return NumberKind::unsigned_integer;
    case Value::value_t::number_integer:
      return value.get<std::int64_t>() < 0 ? NumberKind::negative_integer : NumberKind::unsigned_integer;
    case Value::value_t::number_float: return NumberKind::floating;
    default: return NumberKind::none;
  }
}

}  // namespace

// Bytes from `run` up to `p` are known to be good but not yet copied. They are appended in one go
// when something has to be escaped or replaced, and once more at the end, so text that needs no
// change costs a single append.
void append_string(std::string& out, std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = data + text.size();
  const unsigned char* run = data;
  const unsigned char* p = data;
  out.push_back('"');
  while (p < end) {
    unsigned char c = *p;
    unsigned char kind = write_classes[c];
    if (kind == 0) {
      ++p;
      continue;
    }
    if (kind == 2) {
      std::size_t bad = 0;
      // A length of 0 means the sequence is malformed, and `bad` then says how many bytes one
      // replacement character stands for. The loop moves on by that count, so it must be at least
      // 1. A valid sequence simply stays part of the run.
      std::size_t length = detail::utf8_sequence(p, end, bad);
      if (length != 0) {
        p += length;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      out.append(replacement);
      p += bad;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  out.push_back('"');
}

void append_double(std::string& out, double number) {
  // to_chars would spell these "inf" or "nan", which the digit handling below could not take
  // apart.
  if (!std::isfinite(number)) {
    out.append("null");
    return;
  }
  // The shortest round-trip digits come from to_chars; the layout is ryu's: plain decimals for
  // decimal exponents up to 16 and down to 1e-5, scientific ("1e16", "1.5e-7") beyond.
  char buffer[40];
  // Without a precision to_chars gives the fewest digits that read back exactly: 1500 becomes
  // "1.5e+03". The code below takes that apart into digits "15" and exponent 3, then lays them out
  // anew.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // The sign goes out first so that only digits and a point remain. Negative zero keeps its sign
  // and comes out as "-0.0".
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  // A double needs at most 17 significant digits to read back, so they fit.
  char digits[24];
  std::size_t length = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits[length++] = c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading minus but not a plus.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int count = static_cast<int>(length);
  const int point = exponent + 1;  // digits[0..point) are the integral part
  // When not negative, k is the number of zeros between the last digit and the decimal point. For
  // 1500, count is 2 and point is 4, so k is 2 and the text is "15", "00", ".0". 1e15 has point 16
  // and is still written plainly; 1e16 has point 17 and falls through to the scientific form.
  const int k = point - count;
  if (k >= 0 && point <= 16) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and point 2, giving "12" and "5".
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(count - point));
  } else if (point > -5 && point <= 0) {
    out.append("0.");
    // 0.00015 has digits "15" and point -3, so three zeros follow "0.". The smallest exponent
    // handled here is -5, where point is -4.
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    // point - 1 is the exponent again, now without a plus or padding zeros: 1.5e-7 rather than
    // 1.5e-07.
    append_signed(out, point - 1);
  }
}

// Numbers are settled first, by kind, because two equal integers may carry different type tags: 5
// held as number_integer equals 5 held as number_unsigned. A number against anything else fails on
// the kind, since a non-number has kind none.
bool equal(const Value& a, const Value& b) {
  NumberKind kind_a = number_kind(a);
  if (kind_a != NumberKind::none || number_kind(b) != NumberKind::none) {
    if (kind_a != number_kind(b)) return false;
    switch (kind_a) {
      case NumberKind::unsigned_integer: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      case NumberKind::negative_integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
      case NumberKind::floating: return a.get<double>() == b.get<double>();
      case NumberKind::none: break;
    }
    return false;
  }
  // From here on the tags must match, so a binary value can equal only another binary value.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: return true;
    case Value::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case Value::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Value::value_t::array: {
      const Array& left = a.get_ref<const Array&>();
      const Array& right = b.get_ref<const Array&>();
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!equal(left[i], right[i])) return false;
      }
      return true;
    }
    case Value::value_t::object: {
      const Object& left = a.get_ref<const Object&>();
      const Object& right = b.get_ref<const Object&>();
      if (left.size() != right.size()) return false;
      // Both objects keep their keys in the same order, so walking them in step compares matching
      // members. The size check above keeps `r` from running past its end.
      for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (l->first != r->first || !equal(l->second, r->second)) return false;
      }
      return true;
    }
    case Value::value_t::binary: return a == b;
    default: return false;
  }
}

std::string write(const Value& value, Form form, int indent) {
  Writer out(form, indent);
  out.value(value);
  return out.take();
}

std::string to_pretty_file_text(const Value& value) {
  std::string text = write(value, Form::pretty, 2);
  text.push_back('\n');
  return text;
}

// Each branch opens a backquote that the last push closes, giving "integer `5`" or "floating point
// `1.0`". The ".0" from append_double keeps the two kinds apart in a message.
std::string describe(const Number& number) {
  std::string text;
  switch (number.type) {
    case Number::Type::unsigned_integer:
      text = "integer `";
      append_unsigned(text, number.u);
      break;
    case Number::Type::negative_integer:
      text = "integer `";
      append_signed(text, number.i);
      break;
    case Number::Type::floating:
      text = "floating point `";
      append_double(text, number.f);
      break;
  }
  text.push_back('`');
  return text;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer:
    case Value::value_t::number_float: {
      // Going through Number gives generic values the same wording as numbers described directly,
      // whichever integer tag they carry.
      Number number;
      switch (number_kind(value)) {
        case NumberKind::unsigned_integer:
          number.type = Number::Type::unsigned_integer;
          number.u = value.get<std::uint64_t>();
          break;
        case NumberKind::negative_integer:
          number.type = Number::Type::negative_integer;
          number.i = value.get<std::int64_t>();
          break;
        default: number.type = Number::Type::floating; number.f = value.get<double>();
      }
      return describe(number);
    }
    case Value::value_t::string: {
      std::string text = "string ";
      // Quoting through append_string keeps line breaks and control characters in the value from
      // breaking up the message.
      append_string(text, value.get_ref<const std::string&>());
      return text;
    }
    case Value::value_t::array:
    case Value::value_t::binary:  // a placed byte list stands for its array
      return "sequence";
    case Value::value_t::object: return "map";
    default: return "discarded";
  }
}

std::string describe_kind(const Number& number) {
  return number.type == Number::Type::floating ? "floating point" : "integer";
}

std::string describe_kind(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer: return "integer";
    case Value::value_t::number_float: return "floating point";
    case Value::value_t::string: return "string";
    default: return describe(value);  // "sequence", "map", "byte array": no value in them
  }
}

// Words a list of choices by its length: none gives "nothing", one gives "`a`", two give "`a` or
// `b`", and three give "one of `a`, `b`, `c`". `names` must point to at least `count` entries.
std::string one_of(const std::string_view* names, std::size_t count) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on `"`" + std::string(...)`.
  auto quoted = [](std::string_view name) {
    std::string text;
    text.reserve(name.size() + 2);
    text.push_back('`');
    text.append(name);
    text.push_back('`');
    return text;
  };
  if (count == 0) return "nothing";
  if (count == 1) return quoted(names[0]);
  if (count == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.append(", ");
    text.append(quoted(names[i]));
  }
  return text;
}

// A failed read yields null, so a caller cannot tell it from the text "null".
Value value_from_own_text(std::string_view text) {
  TextSource in(text, std::numeric_limits<std::size_t>::max());
  Value value;
  if (!in.take_value(value)) return Value();
  return value;
}

// ---------------------------------------------------------------------------------------------

Writer::Writer(Form form, int indent) : out_(&own_), form_(form), indent_(indent < 0 ? 0 : indent) {}

// text() and take() work on the caller's string here, so they include what it held before, and
// take() moves all of it out. A negative indent becomes 0 because newline converts it to an
// unsigned size.
Writer::Writer(std::string& out, Form form, int indent) : out_(&out), form_(form), indent_(indent < 0 ? 0 : indent) {}

void Writer::newline(std::size_t depth) {
  out_->push_back('\n');
  out_->append(depth * static_cast<std::size_t>(indent_), ' ');
}

// Runs before each value, scalar or container, and writes what must stand between it and the one
// before. After a key nothing is due, since key wrote the comma and line break itself. With no
// container open, the value is the outermost one and needs no separator.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_->push_back(',');
  empty_.back() = 0;
  if (form_ == Form::pretty) newline(empty_.size());
  // Only an array element gets here inside a container: an object member came through key().
  if (diverted_ != nullptr) ++places_.back().index;
}

void Writer::begin_object() {
  // This must come before the push: the separator belongs to the enclosing container, and its flag
  // and index are the ones to update.
  before_value();
  out_->push_back('{');
  empty_.push_back(1);
  if (diverted_ != nullptr) places_.push_back(Place{false, 0, {}});
}

void Writer::end_object() {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (diverted_ != nullptr) places_.pop_back();
  // The flag is popped first, so the closing brace lines up with the level that holds the object.
  // An empty object gets no line break and stays "{}".
  if (form_ == Form::pretty && !was_empty) newline(empty_.size());
  out_->push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_->push_back('[');
  empty_.push_back(1);
  if (diverted_ != nullptr) places_.push_back(Place{true, 0, {}});
}

void Writer::end_array() {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (diverted_ != nullptr) places_.pop_back();
  if (form_ == Form::pretty && !was_empty) newline(empty_.size());
  out_->push_back(']');
}

// Takes over the separator work for the member and sets after_key_ so that the value's
// before_value does not repeat it. The key is also recorded while diverting, replacing the
// previous member's, so a pointer built during the value names the right member.
void Writer::key(std::string_view name) {
  if (!empty_.back()) out_->push_back(',');
  empty_.back() = 0;
  if (form_ == Form::pretty) newline(empty_.size());
  append_string(*out_, name);
  out_->push_back(':');
  if (form_ == Form::pretty) out_->push_back(' ');
  after_key_ = true;
  if (diverted_ != nullptr) places_.back().key.assign(name);
}

void Writer::value(std::nullptr_t) {
  before_value();
  out_->append("null");
}

void Writer::value(bool flag) {
  before_value();
  out_->append(flag ? "true" : "false");
}

void Writer::value(std::string_view text) {
  before_value();
  append_string(*out_, text);
}

void Writer::write_unsigned(std::uint64_t number) {
  before_value();
  append_unsigned(*out_, number);
}

void Writer::write_signed(std::int64_t number) {
  before_value();
  append_signed(*out_, number);
}

void Writer::value(double number) {
  before_value();
  append_double(*out_, number);
}

// Places are pushed only while diverting. A container opened before this call would have no entry,
// and closing it would pop from an empty stack; that is why the call has to come first.
void Writer::divert_byte_lists(std::vector<ByteList>& sink, std::size_t from) {
  diverted_ = &sink;
  divert_from_ = from;
  places_.clear();
}

// Joins one token per open container, outermost first. Inside the second element of an array under
// key "a" the result is "/a/1"; with no container open it is empty, which names the whole value.
std::string Writer::current_pointer() const {
  std::string pointer;
  for (const Place& place : places_) {
    if (place.array) {
      // `index` already counts the element being written.
      pointer.push_back('/');
      append_unsigned(pointer, place.index - 1);
    } else {
      append_pointer_token(pointer, place.key);
    }
  }
  return pointer;
}

void Writer::byte_list(std::span<const std::uint8_t> bytes) {
  if (diverted_ != nullptr && bytes.size() >= divert_from_) {
    // before_value has to run before current_pointer, because it counts this element in the
    // enclosing array. Without it the index would be one too low, and for a first element it would
    // wrap around.
    before_value();
    diverted_->push_back(ByteList{current_pointer(), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    out_->append("null");
    return;
  }
  // Goes through the ordinary calls so that each number gets its own indented line.
  if (form_ == Form::pretty) {
    begin_array();
    for (std::uint8_t byte : bytes) write_unsigned(byte);
    end_array();
    return;
  }
  // Compact: the numbers straight into the text, at most three digits and a comma each.
  before_value();
  std::string& out = *out_;
  const std::size_t start = out.size();
  // Reserves the most the list can need, then trims at the end. Three bytes reserve 14 characters,
  // while 0, 255, 7 fill only the 9 of "[0,255,7]".
  out.resize(start + bytes.size() * 4 + 2);
  char* p = out.data() + start;
  *p++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) *p++ = ',';
    const unsigned byte = bytes[i];
    if (byte >= 100) *p++ = static_cast<char>('0' + byte / 100);
    // The test is on the whole byte, not on the tens digit, so an inner zero is kept: 205 gives 2,
    // then 0, then 5.
    if (byte >= 10) *p++ = static_cast<char>('0' + byte / 10 % 10);
    *p++ = static_cast<char>('0' + byte % 10);
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

// The text counts as one value for commas and indexes, so it must hold exactly one. It is not
// looked into, so a byte list spelled out in it stays there even while diverting.
void Writer::raw(std::string_view json_text) {
  before_value();
  out_->append(json_text);
}

void Writer::value(const Value& generic) { write_generic(generic); }

// Walks the value depth first, one call per nesting level, through the same public calls a record
// uses. Separators, indentation and the tracking of places therefore work alike for generic
// values.
void Writer::write_generic(const Value& generic) {
  switch (generic.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: value(nullptr); return;
    // Going through byte_list lets a binary value inside a generic one be diverted as well.
    case Value::value_t::binary: byte_list(generic.get_binary()); return;
    case Value::value_t::boolean: value(generic.get<bool>()); return;
    case Value::value_t::number_unsigned: write_unsigned(generic.get<std::uint64_t>()); return;
    // The tag is enough here, unlike in equal: 5 is written the same whether held as signed or
    // unsigned.
    case Value::value_t::number_integer: write_signed(generic.get<std::int64_t>()); return;
    case Value::value_t::number_float: value(generic.get<double>()); return;
    case Value::value_t::string: value(std::string_view(generic.get_ref<const std::string&>())); return;
    case Value::value_t::array:
      begin_array();
      for (const Value& element : generic.get_ref<const Array&>()) write_generic(element);
      end_array();
      return;
    case Value::value_t::object:
      begin_object();
      for (const auto& [name, member] : generic.get_ref<const Object&>()) {
        key(name);
        write_generic(member);
      }
      end_object();
      return;
  }
}

}  // namespace json
