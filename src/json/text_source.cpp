/*
 * Reads JSON straight from a text buffer, one step at a time. A caller peeks at the kind of the
 * next value, then takes it, skips it, or enters a container and alternates next_key or
 * next_element with reading the value it announces; take_value instead builds a whole tree by
 * recursion. These calls share the position pos_, a stack with one flag per open container, and a
 * buffer for strings with escapes. The first error is kept, and later steps then report failure. A
 * final call to finish checks that nothing but whitespace is left.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "json/json.h"
#include "json/source.h"
#include "json/lexical.h"

namespace json {

namespace {

using detail::append_utf8;
using detail::is_digit;
using detail::simple_escape;

// plain must stay 0, because the table below is zero-filled and sets just the other classes.
enum : unsigned char { plain = 0, quote, backslash, control, high };

// Built at compile time so that scan_string can classify a byte with one lookup. Bytes 20 to 7F
// other than the quote and backslash stay plain, including 7F.
constexpr std::array<unsigned char, 256> string_classes = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[static_cast<std::size_t>(c)] = control;
  classes['"'] = quote;
  classes['\\'] = backslash;
  for (int c = 0x80; c < 0x100; ++c) classes[static_cast<std::size_t>(c)] = high;
  return classes;
}();

}  // namespace

TextSource::TextSource(std::string_view text, std::size_t depth_limit) : text_(text), depth_limit_(depth_limit) {
  // Room for 32 nested containers before the stack has to grow.
  first_.reserve(32);
}

// Returns false in every case, so callers can fail and return in one statement. The first error
// wins: a later one is usually a consequence of it and would hide the cause. The column is the
// distance from the line start, so offset 14 on a line starting at 10 reports column 4.
bool TextSource::fail_at(std::string_view message, std::size_t offset) {
  if (failed_) return false;
  failed_ = true;
  if (offset > text_.size()) offset = text_.size();
  std::size_t column = offset >= line_start_ ? offset - line_start_ : 0;
  error_.message.assign(message);
  error_.message += " at line " + std::to_string(line_) + " column " + std::to_string(column);
  return false;
}

bool TextSource::fail(std::string_view message) { return fail_at(message, pos_); }

// Moves past whitespace first, so the error concerns the next token rather than the gap before it.
// The result is ignored because the message is wanted at the end of the text too.
bool TextSource::fail_next(std::string_view message) {
  unsigned char c = 0;
  skip_space_and_peek(c);
  return fail_peek(message);
}

// On true, c holds the next significant byte, which is not consumed; on false the text has ended.
// Newlines are counted here and nowhere else, which is enough because scan_string refuses a raw
// newline inside a string.
bool TextSource::skip_space_and_peek(unsigned char& c) {
  const std::size_t size = text_.size();
  while (pos_ < size) {
    c = static_cast<unsigned char>(text_[pos_]);
    if (c == ' ' || c == '\t' || c == '\r') {
      ++pos_;
    } else if (c == '\n') {
      ++pos_;
      ++line_;
      line_start_ = pos_;
    } else {
      return true;
    }
  }
  return false;
}

// Judges by the first byte alone and consumes just whitespace, so calling it again is harmless.
// The take methods check the rest: "nope" is reported as null here and refused by scan_literal.
// Kind::invalid means an error has been recorded.
Kind TextSource::peek() {
  if (failed_) return Kind::invalid;
  unsigned char c = 0;
  if (!skip_space_and_peek(c)) {
    fail("EOF while parsing a value");
    return Kind::invalid;
  }
  switch (c) {
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return Kind::number;
    default:
      // A byte-order mark lands here too: it is refused, not skipped.
      fail_peek("expected value");
      return Kind::invalid;
  }
}

// Starts at index 1 because peek has already matched the first letter. What follows the word is
// not examined: in "nullx" the x is left for the next step to refuse.
bool TextSource::scan_literal(std::string_view word) {
  ++pos_;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_] != word[i]) return fail_peek("expected ident");
    ++pos_;
  }
  return true;
}

bool TextSource::take_null() {
  if (peek() != Kind::null) return failed_ ? false : fail_peek("expected value");
  return scan_literal("null");
}

bool TextSource::take_bool(bool& out) {
  if (peek() != Kind::boolean) return failed_ ? false : fail_peek("expected value");
  // The first letter decides, so out is already set if the rest of the word turns out wrong.
  out = text_[pos_] == 't';
  return scan_literal(out ? "true" : "false");
}

bool TextSource::take_string(std::string& out) {
  if (peek() != Kind::string) return failed_ ? false : fail_peek("expected value");
  ++pos_;
  std::string_view view;
  if (!scan_string(view)) return false;
  // Copied because the view may point into buffer_, which a later string can overwrite.
  out.assign(view);
  return true;
}

// Expects pos_ just after the opening quote and leaves it after the closing one. Without escapes
// the view points into the text and nothing is copied. With escapes it points into buffer_ and
// holds until the next string that has an escape.
bool TextSource::scan_string(std::string_view& out) {
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  // The start of the run not yet copied to buffer_. For ab\ncd, "ab" is appended at the backslash,
  // then the newline, and "cd" at the closing quote.
  std::size_t start = pos_;
  bool escaped = false;
  for (;;) {
    while (pos_ < size && string_classes[data[pos_]] == plain) ++pos_;
    if (pos_ >= size) return fail("EOF while parsing a string");
    switch (string_classes[data[pos_]]) {
      case quote:
        if (escaped) {
          buffer_.append(text_, start, pos_ - start);
          out = buffer_;
        } else {
          out = text_.substr(start, pos_ - start);
        }
        ++pos_;
        return true;
      case backslash:
        // Cleared at the first escape of each string, so earlier text does not leak into this one.
        if (!escaped) {
          buffer_.clear();
          escaped = true;
        }
        buffer_.append(text_, start, pos_ - start);
        ++pos_;
        if (!scan_escape()) return false;
        start = pos_;
        break;
      case control: return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      default: {
        std::size_t bad = 0;
        // A valid multi-byte sequence just stays in the current run; it is stepped over whole so
        // its later bytes are not checked as leads.
        std::size_t length = detail::utf8_sequence(data + pos_, data + size, bad);
        if (length == 0) return fail_peek("invalid unicode code point");
        pos_ += length;
      }
    }
  }
}

// Decodes one escape into buffer_, with pos_ just after the backslash.
bool TextSource::scan_escape() {
  if (pos_ >= text_.size()) return fail("EOF while parsing a string");
  const auto c = static_cast<unsigned char>(text_[pos_++]);
  if (c != 'u') {
    const int simple = simple_escape(c);
    if (simple < 0) {
      // Steps back onto the offending character before the error is made.
      --pos_;
      return fail_peek("invalid escape");
    }
    buffer_.push_back(static_cast<char>(simple));
    return true;
  }
  // Needs exactly four digits, most significant first: 00e9 goes through 0, 0, 14 and 233. On
  // failure pos_ stays at the bad digit.
  auto hex4 = [this](std::uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return fail("EOF while parsing a string");
      int digit = platform::hex_digit_value(static_cast<unsigned char>(text_[pos_]));
      if (digit < 0) return fail_peek("invalid escape");
      code = code * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  };
  std::uint32_t code = 0;
  if (!hex4(code)) return false;
  if (code >= 0xDC00 && code <= 0xDFFF) return fail("invalid unicode code point");
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      return fail("lone leading surrogate in hex escape");
    }
    pos_ += 2;
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    // Each half carries ten bits. D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600 in
    // hexadecimal. No surrogate gets past this point, as append_utf8 requires.
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(buffer_, code);
  return true;
}

// Checks the JSON grammar by hand while summing the integer digits, then picks the narrowest fit:
// unsigned, negative integer, or double. out is written just on success.
bool TextSource::take_number(Number& out) {
  if (peek() != Kind::number) return failed_ ? false : fail_peek("expected value");
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  bool negative = false;
  if (data[pos_] == '-') {
    negative = true;
    ++pos_;
    if (pos_ >= size) return fail("EOF while parsing a value");
  }
  std::uint64_t magnitude = 0;
  bool floating = false;
  if (data[pos_] == '0') {
    ++pos_;
    // A zero must stand alone before the fraction or exponent, so "01" is refused.
    if (pos_ < size && is_digit(data[pos_])) return fail_peek("invalid number");
  } else if (is_digit(data[pos_])) {
    while (pos_ < size && is_digit(data[pos_])) {
      auto digit = static_cast<std::uint64_t>(data[pos_] - '0');
      // Tests for overflow before multiplying. 18446744073709551615 passes, as the first 19 digits
      // equal the limit for a final 5; with a final 6 the limit is one lower and the number
      // becomes a double. The magnitude may then wrap, but it is no longer used.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) floating = true;
      magnitude = magnitude * 10 + digit;
      ++pos_;
    }
  } else {
    return fail_peek("invalid number");
  }
  if (pos_ < size && data[pos_] == '.') {
    floating = true;
    ++pos_;
    if (pos_ >= size || !is_digit(data[pos_])) return fail_peek("invalid number");
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
  }
  if (pos_ < size && (data[pos_] == 'e' || data[pos_] == 'E')) {
    floating = true;
    ++pos_;
    if (pos_ < size && (data[pos_] == '+' || data[pos_] == '-')) ++pos_;
    if (pos_ >= size || !is_digit(data[pos_])) return fail_peek("invalid number");
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
  }
  if (!floating) {
    if (!negative) {
      out.type = Number::Type::unsigned_integer;
      out.u = magnitude;
      return true;
    }
    // The magnitude of the smallest int64. Anything below it, such as -9223372036854775809, falls
    // through to the double.
    constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
    // "-0" is a floating number, like every negative value that is not a negative integer.
    if (magnitude != 0 && magnitude <= most_negative) {
      out.type = Number::Type::negative_integer;
      // 2^63 has no positive int64 counterpart to negate, so the minimum is given directly.
      out.i = magnitude == most_negative ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
      return true;
    }
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  double value = 0;
  // Converts from the original characters rather than from magnitude, which lacks the fraction and
  // exponent and may have wrapped.
  auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest value (zero or a subnormal); overflow is refused.
    value = std::strtod(std::string(first, last).c_str(), nullptr);
    if (std::isinf(value)) return fail("number out of range");
  } else if (result.ec != std::errc() || result.ptr != last) {
    return fail("invalid number");
  }
  out.type = Number::Type::floating;
  out.f = value;
  return true;
}

// Consumes the opening bracket. With a limit of 3, two containers can be open and the third is
// refused. This is also what bounds the recursion in skip and parse_into.
bool TextSource::enter() {
  ++pos_;
  if (depth_ + 1 >= depth_limit_) return fail("recursion limit exceeded");
  ++depth_;
  // 1 means that no item has been read yet, so no comma is due.
  first_.push_back(1);
  return true;
}

// Undoes enter and must pair with it; next_key and next_element call it on the closing bracket.
void TextSource::leave() {
  --depth_;
  first_.pop_back();
}

bool TextSource::begin_object() {
  if (peek() != Kind::object) return failed_ ? false : fail_type("a map");
  return enter();
}

bool TextSource::begin_array() {
  if (peek() != Kind::array) return failed_ ? false : fail_type("a sequence");
  return enter();
}

// After Step::item the position is just past the colon, and the caller must read or skip the value
// before calling again. After Step::end the container is closed and must not be stepped further.
// The key is a view from scan_string, so copy it if it has to outlive the next string.
Step TextSource::next_key(std::string_view& key) {
  if (failed_) return Step::failed;
  unsigned char c = 0;
  if (!skip_space_and_peek(c)) {
    fail("EOF while parsing an object");
    return Step::failed;
  }
  // Tested before the comma, which accepts both an empty object and the end after a complete
  // member.
  if (c == '}') {
    ++pos_;
    leave();
    return Step::end;
  }
  if (first_.back()) {
    first_.back() = 0;
  } else {
    if (c != ',') {
      fail_peek("expected `,` or `}`");
      return Step::failed;
    }
    ++pos_;
    if (!skip_space_and_peek(c)) {
      fail("EOF while parsing a value");
      return Step::failed;
    }
    // Without this check, {"a":1,} would be reported as a bad key instead of a trailing comma.
    if (c == '}') {
      fail_peek("trailing comma");
      return Step::failed;
    }
  }
  if (c != '"') {
    fail_peek("key must be a string");
    return Step::failed;
  }
  ++pos_;
  if (!scan_string(key)) return Step::failed;
  if (!skip_space_and_peek(c)) {
    fail("EOF while parsing an object");
    return Step::failed;
  }
  if (c != ':') {
    fail_peek("expected `:`");
    return Step::failed;
  }
  ++pos_;
  return Step::item;
}

// Announces an element without reading it: pos_ is left at its first byte for the caller to take
// or skip. For [1,2] the results are item, item, end. In [,1] the first call still says item, and
// the following peek refuses the comma.
Step TextSource::next_element() {
  if (failed_) return Step::failed;
  unsigned char c = 0;
  if (!skip_space_and_peek(c)) {
    fail("EOF while parsing a list");
    return Step::failed;
  }
  if (c == ']') {
    ++pos_;
    leave();
    return Step::end;
  }
  if (first_.back()) {
    first_.back() = 0;
    return Step::item;
  }
  if (c != ',') {
    fail_peek("expected `,` or `]`");
    return Step::failed;
  }
  ++pos_;
  if (!skip_space_and_peek(c)) {
    fail("EOF while parsing a value");
    return Step::failed;
  }
  if (c == ']') {
    fail_peek("trailing comma");
    return Step::failed;
  }
  return Step::item;
}

// Skipped values are checked as strictly as taken ones, including number range, escapes and
// nesting depth. Repeated keys are the exception, since keys are not remembered here.
bool TextSource::skip() {
  switch (peek()) {
    case Kind::null: return take_null();
    case Kind::boolean: {
      bool flag = false;
      return take_bool(flag);
    }
    case Kind::number: {
      Number number;
      return take_number(number);
    }
    case Kind::string: {
      // Scans directly instead of through take_string, which would copy the text for nothing.
      ++pos_;
      std::string_view view;
      return scan_string(view);
    }
    case Kind::array: {
      if (!enter()) return false;
      for (;;) {
        Step step = next_element();
        if (step == Step::end) return true;
        if (step == Step::failed || !skip()) return false;
      }
    }
    case Kind::object: {
      if (!enter()) return false;
      std::string_view key;
      for (;;) {
        Step step = next_key(key);
        if (step == Step::end) return true;
        if (step == Step::failed || !skip()) return false;
      }
    }
    case Kind::invalid: break;
  }
  return false;
}

bool TextSource::take_value(Value& out) {
  // Clears what the caller had, since parse_into does not touch out for a null or an early error.
  // After a later error out may hold a partly built tree.
  out = Value();
  return parse_into(out);
}

// Requires out to be null on entry, because the null case just consumes the word. take_value and
// the array and object cases below all see to that.
bool TextSource::parse_into(Value& out) {
  switch (peek()) {
    case Kind::null: return scan_literal("null");
    case Kind::boolean: {
      bool flag = false;
      if (!take_bool(flag)) return false;
      out = flag;
      return true;
    }
    case Kind::number: {
      Number number;
      if (!take_number(number)) return false;
      switch (number.type) {
        case Number::Type::unsigned_integer: out = number.u; break;
        case Number::Type::negative_integer: out = number.i; break;
        case Number::Type::floating: out = number.f; break;
      }
      return true;
    }
    case Kind::string: {
      ++pos_;
      std::string_view view;
      if (!scan_string(view)) return false;
      out = std::string(view);
      return true;
    }
    case Kind::array: {
      if (!enter()) return false;
      out = Value(Value::value_t::array);
      Array& array = out.get_ref<Array&>();
      for (;;) {
        Step step = next_element();
        if (step == Step::end) return true;
        if (step == Step::failed) return false;
        // The element is added first and parsed in place, which saves moving a finished subtree.
        // The recursion changes the contents of the last element, not this array, so the reference
        // stays good.
        array.emplace_back();
        if (!parse_into(array.back())) return false;
      }
    }
    case Kind::object: {
      if (!enter()) return false;
      out = Value(Value::value_t::object);
      Object& object = out.get_ref<Object&>();
      std::string_view key;
      for (;;) {
        Step step = next_key(key);
        if (step == Step::end) return true;
        if (step == Step::failed) return false;
        Value* slot = nullptr;
        // Keys of our own files arrive sorted: append without a search when they do.
        if (object.empty() || std::string_view(object.rbegin()->first) < key) {
          // The key is copied before the value is parsed, because a nested string may overwrite
          // buffer_, where the view can point.
          slot = &object.emplace_hint(object.end(), std::string(key), nullptr)->second;
        } else {
          // Handles keys that are out of order or equal to the last one; try_emplace leaves an
          // existing member as it is and reports added as false.
          auto [member, added] = object.try_emplace(std::string(key), nullptr);
          if (!added) {
            if (unique_keys_) return fail("duplicate key `" + std::string(key) + "`");
            // The reset also matters for {"a":1,"a":null}: a null writes nothing, so the old 1
            // would otherwise stay.
            member->second = nullptr;  // a repeated key keeps its last value
          }
          slot = &member->second;
        }
        if (!parse_into(*slot)) return false;
      }
    }
    case Kind::invalid: break;
  }
  return false;
}

// Builds a message such as "invalid type: boolean `true`, expected a map". Scalars are consumed to
// be described, so if the value is itself malformed, that error is reported instead. Containers
// are named without being read.
bool TextSource::fail_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case Kind::null:
      if (!take_null()) return false;
      found = "null";
      break;
    case Kind::boolean: {
      bool flag = false;
      if (!take_bool(flag)) return false;
      found = withhold_values_ ? "boolean" : flag ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::number: {
      Number number;
      if (!take_number(number)) return false;
      // With withhold_values_ set, the message gives the kind but not the content, here and for
      // booleans and strings.
      found = withhold_values_ ? describe_kind(number) : describe(number);
      break;
    }
    case Kind::string: {
      ++pos_;
      std::string_view view;
      if (!scan_string(view)) return false;
      found = "string";
      if (!withhold_values_) {
        found.push_back(' ');
        append_string(found, view);
      }
      break;
    }
    case Kind::array: return fail_peek("invalid type: sequence, expected " + std::string(expected));
    case Kind::object: return fail_peek("invalid type: map, expected " + std::string(expected));
    case Kind::invalid: return false;
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool TextSource::fail_surplus() { return fail_peek("trailing characters"); }

// Call it after the top-level value; in "1 2" the 2 is an error.
bool TextSource::finish() {
  if (failed_) return false;
  unsigned char c = 0;
  if (skip_space_and_peek(c)) return fail_peek("trailing characters");
  return true;
}

}  // namespace json
